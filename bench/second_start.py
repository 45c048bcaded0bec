"""How long a second copy takes to hand over to the running one and end.

Starts one copy under a private Xvfb, then starts further copies one after another and
times each from its start to its end. Alternates with /bin/true, so that the cost of
merely starting a process on this machine is seen beside it. Prints medians; asserts nothing.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../tests/e2e"))
from harness import Display, socket_answers, stop, wait_until  # noqa: E402


def timed(argv, env, cwd):
    begin = time.perf_counter()
    code = subprocess.run(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=60).returncode
    return time.perf_counter() - begin, code


def describe(name, seconds):
    ms = sorted(s * 1000 for s in seconds)
    p90 = ms[min(len(ms) - 1, int(len(ms) * 0.9))]
    print(f"{name:<28} median {statistics.median(ms):7.1f} ms   min {ms[0]:7.1f}   p90 {p90:7.1f}   (n={len(ms)})")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin-dir", default=os.path.join(os.path.dirname(__file__), "../build/bin"))
    parser.add_argument("--runs", type=int, default=30)
    opts = parser.parse_args()
    opts.bin_dir = os.path.abspath(opts.bin_dir)  # the copies run in a folder of their own

    tmp = tempfile.mkdtemp(prefix="velmo-bench-")
    display = Display()
    first = None
    try:
        env = display.env()
        for d in ("home", "data", "run"):
            os.makedirs(os.path.join(tmp, d), mode=0o700)
        env.update(HOME=os.path.join(tmp, "home"), XDG_DATA_HOME=os.path.join(tmp, "data"),
                   XDG_RUNTIME_DIR=os.path.join(tmp, "run"), WEBKIT_DISABLE_DMABUF_RENDERER="1", NO_AT_BRIDGE="1")
        exe = os.path.join(opts.bin_dir, "velmo-desktop")
        first = subprocess.Popen([exe], env=env, cwd=tmp, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        wait_until(lambda: socket_answers(os.path.join(tmp, "data", "app.velmo.desktop", "app.velmo.desktop.sock")), 30,
                   what="the running copy")

        second, baseline, codes = [], [], []
        for _ in range(opts.runs):
            seconds, code = timed([exe, "--from-bench"], env, tmp)
            second.append(seconds)
            codes.append(code)
            baseline.append(timed(["/bin/true"], env, tmp)[0])
        print(f"second start of velmo-desktop while one runs ({opts.runs} runs, alternating)")
        describe("hand over and exit", second)
        describe("/bin/true (process start)", baseline)
        print(f"exit codes: {sorted(set(codes))}; running copy alive: {first.poll() is None}")
    finally:
        if first is not None:
            stop(first)
        display.close()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
