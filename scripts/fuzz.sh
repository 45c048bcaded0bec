#!/usr/bin/env bash
# Runs every fuzz target for [seconds] each (60 by default) and prints, per target, the
# executions, the coverage reached and every crash input found.
#
#   FUZZ_JOBS=2       targets run at a time (each one process)
#   FUZZ_TARGETS="…"  only these targets (names as in tests/fuzz/CMakeLists.txt)
#   FUZZ_NICE=19      scheduling niceness of the fuzzers
#
# The sanitizer build (build-san, clang 19) is configured and built when needed. Each
# target's working corpus grows in build-san/fuzz-work/<target>/corpus, starting from the
# committed seeds; a crash ends a target's run, is kept in …/crashes and the run goes on
# for the rest of its time.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
jobs=${FUZZ_JOBS:-2}
niceness=${FUZZ_NICE:-19}
build=build-san
all_targets=(page_message url glob port hand_over invoke_args semver line_reader)
read -r -a targets <<<"${FUZZ_TARGETS:-${all_targets[*]}}"

./scripts/install-deps.sh test
./scripts/sanitizer-build.sh "$build" "${targets[@]/#/fuzz_}"

# Reports with function names and lines, when a symbolizer is at hand.
symbolizer=$(command -v llvm-symbolizer-19 llvm-symbolizer | head -1 || true)
[ -n "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH=$symbolizer
export UBSAN_OPTIONS=print_stacktrace=1

# fuzz_one <target>: runs it until its time is used up, starting again after each crash.
fuzz_one() {
  local target=$1 work=$build/fuzz-work/$1
  mkdir -p "$work/corpus" "$work/crashes"
  local options=(-timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/crashes/")
  [ -f "tests/fuzz/dict/$target.dict" ] && options+=(-dict="tests/fuzz/dict/$target.dict")
  # Lines longer than the reader's 8 KiB buffer need inputs that long.
  [ "$target" = line_reader ] && options+=(-max_len=20000)
  local deadline=$((SECONDS + seconds)) runs=0 executions=0 round=0
  : >"$work/log"
  while [ $((deadline - SECONDS)) -gt 0 ]; do
    round=$((round + 1))
    nice -n "$niceness" "$build/bin/fuzz_$target" "${options[@]}" -max_total_time=$((deadline - SECONDS)) \
      "$work/corpus" "tests/fuzz/corpus/$target" >"$work/round-$round.log" 2>&1 || true
    cat "$work/round-$round.log" >>"$work/log"
    local n
    n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/round-$round.log" | tail -1)
    executions=$((executions + ${n:-0}))
    runs=$round
    rm -f "$work/round-$round.log"
  done
  local coverage
  coverage=$(grep -Eo 'cov: [0-9]+ ft: [0-9]+' "$work/log" | tail -1 || true)
  local crashes
  crashes=$(find "$work/crashes" -type f -newer "$work/log.start" 2>/dev/null | wc -l)
  printf '%s\t%s\t%s\t%s\t%s\n' "$target" "$executions" "${coverage:-cov: ? ft: ?}" "$crashes" "$runs" \
    >"$work/summary"
}

pids=()
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  mkdir -p "$build/fuzz-work/$target"
  touch "$build/fuzz-work/$target/log.start"
  echo "fuzzing $target for ${seconds}s"
  fuzz_one "$target" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || true; done

echo
printf '%-14s %14s %-24s %8s %6s\n' target executions coverage crashes rounds
found=0
for target in "${targets[@]}"; do
  IFS=$'\t' read -r name executions coverage crashes rounds <"$build/fuzz-work/$target/summary"
  printf '%-14s %14s %-24s %8s %6s\n' "$name" "$executions" "$coverage" "$crashes" "$rounds"
  found=$((found + crashes))
done
for target in "${targets[@]}"; do
  find "$build/fuzz-work/$target/crashes" -type f -newer "$build/fuzz-work/$target/log.start" |
    sed "s/^/crash input ($target): /"
done
[ "$found" -eq 0 ]
