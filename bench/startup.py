#!/usr/bin/env python3
"""Start-up of the shell, by hand: over repeated runs, the time from exec to window `main`
existing (its X window carries the title) and to the event loop running (the window's
client answers a _NET_WM_PING, which GDK does only from its loop), and the resident
memory at that moment of the shell process alone and of its WebKit children together.
Prints every run and the medians. Runs on a private Xvfb with private user folders.

    python3 bench/startup.py [--runs 20] [--exe velmo-desktop]
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402


def status_kib(pid, field="VmRSS"):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def wait_gone(pids, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and any(os.path.exists(f"/proc/{p}") for p in pids):
        time.sleep(0.01)


def one_run(display, probe, exe, extra_env):
    tmp = tempfile.mkdtemp(prefix="velmo-bench-")
    try:
        dirs = {name: os.path.join(tmp, name) for name in ("home", "data", "run")}
        for d in dirs.values():
            os.makedirs(d, mode=0o700)
        env = display.env()
        # NO_AT_BRIDGE: no session bus here for the accessibility bridge to look for.
        env.update(HOME=dirs["home"], XDG_DATA_HOME=dirs["data"], XDG_RUNTIME_DIR=dirs["run"], NO_AT_BRIDGE="1")
        env.update(extra_env)
        since = probe.mark()
        t0 = time.monotonic_ns()
        proc = subprocess.Popen([os.path.join(harness.BIN_DIR, exe)], env=env, cwd=tmp, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wid, t_window = probe.window_named("Velmo", 30, since)
            t_loop = probe.ping(wid, 30)
            shell_rss = status_kib(proc.pid)
            shell_anon = status_kib(proc.pid, "RssAnon")
            kids = harness.process_tree(proc.pid)[1:]
            kids_rss = sum(status_kib(p) for p in kids)
        finally:
            kids = harness.process_tree(proc.pid)[1:]
            proc.send_signal(signal.SIGTERM)
            proc.wait(10)
            wait_gone(kids)
        return ((t_window - t0) / 1e6, (t_loop - t0) / 1e6, shell_rss / 1024, shell_anon / 1024, kids_rss / 1024,
                len(kids))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--exe", default="velmo-desktop")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                        help="an extra variable for the shell, e.g. WEBKIT_DISABLE_DMABUF_RENDERER=1")
    args = parser.parse_args()
    extra_env = dict(kv.split("=", 1) for kv in args.env)

    display = harness.Display()
    try:
        probe = display.probe()
        one_run(display, probe, args.exe, extra_env)  # warm the page cache; not counted
        rows = []
        print(f"{'run':>4} {'window ms':>10} {'loop ms':>9} {'shell MiB':>10} {'of it anon':>11} {'children MiB':>13}"
              f" {'children':>9}")
        for i in range(args.runs):
            row = one_run(display, probe, args.exe, extra_env)
            rows.append(row)
            print(f"{i + 1:>4} {row[0]:>10.1f} {row[1]:>9.1f} {row[2]:>10.1f} {row[3]:>11.1f} {row[4]:>13.1f}"
                  f" {row[5]:>9}")
        med = [statistics.median(col) for col in zip(*rows)]
        print(f"median: exec to window main {med[0]:.1f} ms, exec to event loop running {med[1]:.1f} ms, "
              f"shell VmRSS {med[2]:.1f} MiB ({med[3]:.1f} MiB anonymous), WebKit children VmRSS {med[4]:.1f} MiB "
              f"in total ({med[5]:.0f} processes) at that moment; {args.runs} runs")
    finally:
        display.close()


if __name__ == "__main__":
    main()
