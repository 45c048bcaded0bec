#!/usr/bin/env bash
# Builds and runs the benchmarks; the round-trip one gets a private X display.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target velmo_bench
./build/bin/velmo_bench_check_call
WEBKIT_DISABLE_DMABUF_RENDERER=1 NO_AT_BRIDGE=1 xvfb-run -a ./build/bin/velmo_bench_roundtrip
