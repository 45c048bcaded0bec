#!/usr/bin/env bash
# Installs what is missing, builds the shell and its stand-in sidecar, and starts the shell.
# Its own build folder without tests or benches: they need the test set's packages, and
# ./scripts/test.sh keeps `build` for itself.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh run
cmake -S . -B build-run -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMO_BUILD_TESTS=OFF -DVELMO_BUILD_BENCH=OFF
cmake --build build-run -j "$(nproc)" --target velmo-desktop velmo-server
exec ./build-run/bin/velmo-desktop "$@"
