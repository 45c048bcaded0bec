#!/usr/bin/env python3
"""Memory under flood: the shell's resident memory while its sidecar floods 1 GiB of
output (lines of 1 KiB) once the page has loaded. Prints the resident size before the
flood, its peak during it and the growth.

With --endless the sidecar writes the bytes as one line without a terminator until its
end, at start-up; the figures are then the shell's peak resident size while it takes
the line, the time it takes, and the largest size a log file reached meanwhile.

    python3 bench/flood_memory.py [--endless] [bytes]        (default 1073741824)
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../tests/e2e"))
from harness import BIN_DIR, Display, stop, wait_until  # noqa: E402


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def tail(path, size=8192):
    try:
        with open(path, "rb") as f:
            f.seek(max(0, os.path.getsize(path) - size))
            return f.read()
    except OSError:
        return b""


def endless(total):
    """One line of `total` bytes without a terminator, written at the sidecar's start."""
    tmp = tempfile.mkdtemp(prefix="velmo-bench-")
    display = Display()
    try:
        env = display.env()
        env.update(HOME=os.path.join(tmp, "home"), XDG_DATA_HOME=os.path.join(tmp, "data"),
                   XDG_RUNTIME_DIR=os.path.join(tmp, "run"), WEBKIT_DISABLE_DMABUF_RENDERER="1", NO_AT_BRIDGE="1",
                   VELMO_SERVER_LONG_LINE=str(total))
        for d in ("home", "data", "run"):
            os.makedirs(os.path.join(tmp, d), mode=0o700)
        logs = os.path.join(tmp, "data", "app.velmo.desktop", "logs")
        log, rotated = os.path.join(logs, "sidecar.log"), os.path.join(logs, "sidecar.log.1")
        start = time.monotonic()
        shell = subprocess.Popen([os.path.join(BIN_DIR, "velmo-desktop")], env=env, cwd=tmp,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        peak = largest = 0
        try:
            done = None
            deadline = time.monotonic() + 1800
            while done is None and time.monotonic() < deadline:
                peak = max(peak, rss_kib(shell.pid))
                for p in (log, rotated):
                    largest = max(largest, os.path.getsize(p) if os.path.exists(p) else 0)
                if any(b"velmo-server: listening on" in tail(p) for p in (log, rotated)):
                    done = time.monotonic() - start
                time.sleep(0.02)
            after = rss_kib(shell.pid)
        finally:
            stop(shell)
    finally:
        display.close()
        shutil.rmtree(tmp, ignore_errors=True)
    print(f"endless line ({total} bytes): through the shell in {done:.1f} s from its start; resident peak "
          f"{peak / 1024:.1f} MiB, after {after / 1024:.1f} MiB; largest log file seen {largest / (1 << 20):.1f} MiB")


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--endless":
        endless(int(sys.argv[2]) if len(sys.argv) > 2 else 1 << 30)
        return
    total = int(sys.argv[1]) if len(sys.argv) > 1 else 1 << 30
    tmp = tempfile.mkdtemp(prefix="velmo-bench-")
    display = Display()
    try:
        env = display.env()
        env.update(HOME=os.path.join(tmp, "home"), XDG_DATA_HOME=os.path.join(tmp, "data"),
                   XDG_RUNTIME_DIR=os.path.join(tmp, "run"), WEBKIT_DISABLE_DMABUF_RENDERER="1", NO_AT_BRIDGE="1",
                   VELMO_SERVER_FLOOD_BYTES=str(total), VELMO_SERVER_FLOOD_LINE_BYTES="1024",
                   VELMO_SERVER_FLOOD_AFTER_PAGE="1", VELMO_SERVER_FLOOD_DELAY_MS="3000")
        for d in ("home", "data", "run"):
            os.makedirs(os.path.join(tmp, d), mode=0o700)
        logs = os.path.join(tmp, "data", "app.velmo.desktop", "logs")
        log, rotated = os.path.join(logs, "sidecar.log"), os.path.join(logs, "sidecar.log.1")
        # The echo goes nowhere, as for a shell started from the desktop.
        shell = subprocess.Popen([os.path.join(BIN_DIR, "velmo-desktop")], env=env, cwd=tmp,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_until(lambda: b"velmo-server: GET /" in tail(log, 1 << 20), 60, what="the page")
            time.sleep(1.0)
            samples = []
            for _ in range(10):
                samples.append(rss_kib(shell.pid))
                time.sleep(0.1)
            before = statistics.median(samples)
            peak = before
            done = None
            deadline = time.monotonic() + 1800
            while done is None and time.monotonic() < deadline:
                peak = max(peak, rss_kib(shell.pid))
                for text in (tail(log), tail(rotated)):
                    at = text.find(b"velmo-server: flood done: ")
                    if at >= 0:
                        done = text[at:].split(b"\n", 1)[0].decode()
                time.sleep(0.02)
            after = rss_kib(shell.pid)
        finally:
            stop(shell)
    finally:
        display.close()
        shutil.rmtree(tmp, ignore_errors=True)
    print(f"flood memory ({total} bytes): {done}")
    print(f"flood memory: resident before {before / 1024:.1f} MiB, peak during the flood {peak / 1024:.1f} MiB, "
          f"after {after / 1024:.1f} MiB; growth {(peak - before) / 1024:.2f} MiB")


if __name__ == "__main__":
    main()
