#!/usr/bin/env python3
"""The floor of a big byte array sent as a page message's text: `velmo-floor --bytes` (a bare
GTK window with a WebKitWebView) receives the JSON text that the channel's text road would
carry for N bytes ({"cmd":"save_export", ..., "payload":{"bytes":[...]}}), copies its
bytes, and reports its peak RSS. Prints, per size, the text's length, the UI process's
peak RSS growth and its ratio to the content (N), and the time from the post to the
answer in the page; medians of a fresh process per run. A shell's binary road for big
arrays can be measured against these figures.

    python3 bench/bytes_floor.py [runs]          (default 3)
"""

import http.server
import os
import queue
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import json

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402

SIZES_MIB = (16, 64)

PAGE = b"""<!doctype html><meta charset="utf-8"><title>bytes</title><script>
addEventListener('load', () => {
  const n = Number(new URLSearchParams(location.search).get('n'));
  const content = new Uint8Array(n);
  for (let i = 0; i < n; i++) content[i] = (i * 7919) & 255;
  const text = JSON.stringify({ callback: 1, error: 2, cmd: 'save_export', key: '0'.repeat(32), page: location.href,
                                payload: { bytes: Array.from(content) } });
  let start;
  window.__bytes_done = received => fetch('/report', { method: 'POST', body: JSON.stringify(
    { text: text.length, received: received, ms: performance.now() - start }) });
  setTimeout(() => { start = performance.now(); window.webkit.messageHandlers.bytes.postMessage(text); }, 500);
});
</script>"""


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(PAGE)))
        self.end_headers()
        self.wfile.write(PAGE)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.server.reports.put(json.loads(body))
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()


def one_run(display, server, size):
    with tempfile.TemporaryDirectory(prefix="velmo-bench-") as home:
        env = display.env()
        env.update(HOME=home, XDG_DATA_HOME=home, XDG_CACHE_HOME=home, NO_AT_BRIDGE="1")
        url = f"http://127.0.0.1:{server.server_address[1]}/?n={size}"
        proc = subprocess.Popen([os.path.join(harness.BIN_DIR, "velmo-floor"), "--bytes", url], env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            line = proc.stdout.readline().split()
            report = server.reports.get(timeout=300)
            before, after = int(line[3]), int(line[4])
            return {"text": report["text"], "growth": (after - before) / 1024, "ms": report["ms"]}
        finally:
            proc.send_signal(signal.SIGTERM)
            proc.wait(10)


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.reports = queue.Queue()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    display = harness.Display()
    try:
        for mib in SIZES_MIB:
            rows = [one_run(display, server, mib << 20) for _ in range(runs)]
            growth = statistics.median(r["growth"] for r in rows)
            ms = statistics.median(r["ms"] for r in rows)
            text = rows[0]["text"] / 2**20
            print(f"{mib} MiB as text ({text:.1f} MiB): UI peak RSS +{growth:.0f} MiB ({growth / mib:.1f}x the content,"
                  f" {growth / text:.1f}x the text), post -> answer {ms:.0f} ms; median of {runs}")
    finally:
        display.close()
        server.shutdown()


if __name__ == "__main__":
    main()
