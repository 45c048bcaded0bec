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
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../tests/e2e"))
import harness  # noqa: E402
from harness import PageServer, ShellTest, wait_until  # noqa: E402
from save_export import alternated, in_fresh, reset_peak, shell_on, status  # noqa: E402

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


class Bench(ShellTest):
    def runTest(self):
        pass

    def post_once(self, mib, bin_dir):
        frame = PageServer(FRAME % (mib * 1024 * 1024), host="127.0.0.2")
        self.addCleanup(frame.close)
        top = PageServer(TOP % frame.url)
        self.addCleanup(top.close)
        shell = shell_on(self, top.url, bin_dir)
        wait_until(lambda: frame.reports, 60, what="the frame")
        before = reset_peak(shell.pid)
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
        figures = alternated(args.runs, [(name, mib, bin_dir) for name, bin_dir in builds], in_fresh(Bench, "post_once"))
        for name, (peak, held, ms, answer) in figures.items():
            print(f"keyless POST of {mib} MiB from a frame, {name}: UI peak RSS growth {peak / 2**20:.0f} MiB "
                  f"({peak / (mib * 2**20):.2f}x the body), held 1 s after {held / 2**20:.0f} MiB, "
                  f"answer {ms:.0f} ms, status {answer} (medians of {args.runs})")


if __name__ == "__main__":
    main()
