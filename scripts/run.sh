#!/usr/bin/env bash
# Installs what is missing, builds the shell and its stand-in sidecar, and starts the shell.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target velmo-desktop velmo-server
exec ./build/bin/velmo-desktop "$@"
