#!/usr/bin/env python3
"""Port to page: the time from the sidecar writing runtime-port to the page's first
request reaching it, as the stand-in sidecar measures it on the monotonic clock. Each
run is a fresh shell; the sidecar announces after a random 300 to 800 ms so that the
announcement falls anywhere in the shell's 250 ms polling. Prints the median.

    python3 bench/port_to_page.py [runs]        (default 15)
"""

import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../tests/e2e"))
from harness import BIN_DIR, Display, stop, wait_until  # noqa: E402

MEASURE = re.compile(rb"velmo-server: port-to-page-us=(\d+)")


def one_run(display, tmp, n):
    root = os.path.join(tmp, f"run{n}")
    env = display.env()
    env.update(HOME=os.path.join(root, "home"), XDG_DATA_HOME=os.path.join(root, "data"),
               XDG_RUNTIME_DIR=os.path.join(root, "run"), WEBKIT_DISABLE_DMABUF_RENDERER="1", NO_AT_BRIDGE="1",
               VELMO_SERVER_ANNOUNCE_DELAY_MS=str(random.randint(300, 800)))
    for d in ("home", "data", "run"):
        os.makedirs(os.path.join(root, d), mode=0o700)
    log = os.path.join(root, "data", "app.velmo.desktop", "logs", "sidecar.log")

    def measured():
        try:
            with open(log, "rb") as f:
                m = MEASURE.search(f.read())
        except OSError:
            return None
        return int(m.group(1)) if m else None

    shell = subprocess.Popen([os.path.join(BIN_DIR, "velmo-desktop")], env=env, cwd=root,
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        return wait_until(measured, 60, what="the page's first request")
    finally:
        stop(shell)


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 15
    tmp = tempfile.mkdtemp(prefix="velmo-bench-")
    display = Display()
    try:
        values = [one_run(display, tmp, n) / 1000 for n in range(runs)]
    finally:
        display.close()
        shutil.rmtree(tmp, ignore_errors=True)
    print("port to page, ms: " + " ".join(f"{v:.0f}" for v in values))
    print(f"port to page ({runs} runs): median {statistics.median(values):.0f} ms, "
          f"min {min(values):.0f} ms, max {max(values):.0f} ms")


if __name__ == "__main__":
    main()
