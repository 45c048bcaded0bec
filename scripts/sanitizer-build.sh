#!/usr/bin/env bash
# sanitizer-build.sh <build dir> <target>...: configures the clang build with
# AddressSanitizer, UndefinedBehaviorSanitizer and the libFuzzer targets, and builds the
# targets named. Warnings do not fail this build: the GCC build holds the code to them.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
shift
jobs=${VELMO_BUILD_JOBS:-$(nproc)}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++-19 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELMO_FUZZ=ON -DVELMO_BUILD_BENCH=OFF -DVELMO_WERROR=OFF
fi
cmake --build "$build" -j "$jobs" --target "$@"
