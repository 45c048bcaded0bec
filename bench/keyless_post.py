#!/usr/bin/env python3
"""What a POST to velmo-ipc without the invocation key costs the shell: a page on 127.0.0.1
with a frame of 127.0.0.2 that posts a Uint8Array of N MiB to the scheme, as any frame
can. Prints the UI process's peak RSS growth from just before the POST until the frame
has its answer (/proc/PID/clear_refs resets the peak, VmHWM is read after), its RSS
growth 1 s after the answer (what stays held), and the time to the answer. With
--base-bin, an older build's rounds run too, alternated. Runs under a private Xvfb like the
end-to-end tests; prints medians.

    python3 bench/keyless_post.py [--runs 3] [--base-bin DIR] [MiB ...]   (default 16 MiB)
"""

import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../tests/e2e"))
import harness  # noqa: E402
from harness import PageServer, ShellTest, wait_until  # noqa: E402

FRAME = """<!doctype html>
<html><body><script>
const body = new Uint8Array(%d);
for (let i = 0; i < body.length; i += 4096) body[i] = 1;
fetch('/report', { method: 'POST', body: '"ready"' }).then(() => setTimeout(async () => {
  const start = performance.now();
  let status;
  try { status = (await fetch('velmo-ipc://localhost/invoke', { method: 'POST', body })).status; }
  catch (e) { status = String(e); }
  fetch('/report', { method: 'POST', body: JSON.stringify({ status, ms: performance.now() - start }) });
}, 1500));
</script></body></html>
"""

TOP = '<!doctype html><html><body><iframe src="%s"></iframe></body></html>'


def status(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise KeyError(field)


class Bench(ShellTest):
    def runTest(self):
        pass

    def post_once(self, mib, bin_dir):
        frame = PageServer(FRAME % (mib * 1024 * 1024), host="127.0.0.2")
        self.addCleanup(frame.close)
        top = PageServer(TOP % frame.url)
        self.addCleanup(top.close)
        harness.BIN_DIR = bin_dir
        shell = self.start_shell(exe="velmo-desktop-testhooks", VELMO_TEST_PAGE_URL=top.url,
                                 VELMO_SERVER_NO_ANNOUNCE="1", VELMO_TEST_PORT_WAIT_MS="3600000")
        wait_until(lambda: frame.reports, 60, what="the frame")
        with open(f"/proc/{shell.pid}/clear_refs", "w") as f:
            f.write("5")
        before = status(shell.pid, "VmRSS")
        wait_until(lambda: len(frame.reports) >= 2, 300, interval=0.002, what="the answer")
        peak = status(shell.pid, "VmHWM") - before
        time.sleep(1.0)
        held = status(shell.pid, "VmRSS") - before
        answer = frame.reports[1]
        assert shell.poll() is None, "the shell ended"
        return peak, held, answer["ms"], answer["status"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--base-bin", help="the bin folder of an older build, alternated with this one")
    parser.add_argument("sizes", nargs="*", type=int, default=[16])
    args = parser.parse_args()
    builds = [("this build", harness.BIN_DIR)] + ([("base build", os.path.abspath(args.base_bin))] if args.base_bin else [])
    for mib in args.sizes:
        figures = {name: [] for name, _ in builds}
        for _ in range(args.runs):
            for name, bin_dir in builds:
                bench = Bench()
                bench.setUp()
                try:
                    figures[name].append(bench.post_once(mib, bin_dir))
                finally:
                    bench.tearDown()
        for name, _ in builds:
            peak, held, ms = (statistics.median(f[i] for f in figures[name]) for i in range(3))
            print(f"keyless POST of {mib} MiB from a frame, {name}: UI peak RSS growth {peak / 2**20:.0f} MiB "
                  f"({peak / (mib * 2**20):.2f}x the body), held 1 s after {held / 2**20:.0f} MiB, "
                  f"answer {ms:.0f} ms, status {figures[name][0][3]} (medians of {args.runs})")


if __name__ == "__main__":
    main()
