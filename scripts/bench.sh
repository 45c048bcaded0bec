#!/usr/bin/env bash
# Builds and runs every benchmark; each prints its figures (medians) and asserts nothing.
# The display-bound ones start a private Xvfb of their own.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh test
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target velmo_bench
export VELMO_BIN_DIR="$PWD/build/bin" WEBKIT_DISABLE_DMABUF_RENDERER=1 NO_AT_BRIDGE=1

echo "== start-up";                 python3 bench/startup.py
echo "== second copy hand-over";    python3 bench/second_start.py --bin-dir "$VELMO_BIN_DIR"
echo "== sidecar output throughput"; ./build/bin/velmo_bench_output
echo "== memory under a 1 GiB flood"; python3 bench/flood_memory.py
echo "== memory under one endless 1 GiB line"; python3 bench/flood_memory.py --endless
echo "== port to page";             python3 bench/port_to_page.py
echo "== check_call";               ./build/bin/velmo_bench_check_call
echo "== the shell's own share of a page call"; ./build/bin/velmo_bench_page_call
echo "== web view against the floor (memory, page calls, JavaScript)"; python3 bench/page_floor.py
echo "== tray quit, SIGTERM, restart and a cold start"; python3 bench/tray_roads.py
echo "== floor of a big byte array as text"; python3 bench/bytes_floor.py
echo "== save_export of big exports, both roads"; python3 bench/save_export.py
echo "== a keyless POST to the bytes road from a frame"; python3 bench/keyless_post.py
echo "== a refused big call from a page without grant, against a keyless one"; python3 bench/refused_call.py
echo "== a frame's million keyless messages"; python3 bench/keyless_message.py --flood
echo "== open pattern on long links"; ./build/bin/velmo_bench_open_pattern
# The StatusNotifier host speaks D-Bus through python3-gi, which Debian's own python3 has.
gi_python=python3
python3 -c "import gi" 2>/dev/null || gi_python=/usr/bin/python3
echo "== tray as StatusNotifierItem against XEmbed"; "$gi_python" bench/tray_sni.py
