#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors and runs every test;
# then builds the unit tests and the fuzz targets again with AddressSanitizer and
# UndefinedBehaviorSanitizer (clang) and runs the unit tests and each target's corpus there.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh test
jobs=$(nproc)
cmake -S . -B build -DVELMO_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300

fuzz_targets=(page_message url glob port hand_over invoke_args semver line_reader)
VELMO_BUILD_JOBS=$jobs ./scripts/sanitizer-build.sh build-san velmo_unit_tests velmo_unit_tests_no_icon_group \
  velmo-server "${fuzz_targets[@]/#/fuzz_}"
# Reports with function names and lines, when a symbolizer is at hand.
symbolizer=$(command -v llvm-symbolizer-19 llvm-symbolizer | head -1 || true)
[ -n "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH=$symbolizer
export UBSAN_OPTIONS=print_stacktrace=1
ctest --test-dir build-san --output-on-failure -j "$jobs" --timeout 300 -L '^(unit|fuzz)$'
