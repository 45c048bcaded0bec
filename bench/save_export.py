#!/usr/bin/env python3
"""A page's save_export of a big export, through the real web view and the GTK save dialog:

  peak     the UI process's peak RSS growth from just before the call until the page has
           its answer (/proc/PID/clear_refs resets the peak, VmHWM is read after), in MiB
           and as a multiple of the content;
  dialog   the time from the call to the save dialog on the screen;
  answer   the time from the dialog's answer (the Return key) to the page's answer.

The page sends {suggestedName, bytes: Array.from(u8)}, as a page would, by both roads in
turn: "bytes", where the page script sends the big array as bytes beside the message, and
"text", where the arguments are made to serialise themselves (toJSON) so that the array
travels as JSON numbers. With --base-bin, an older build's bytes road runs too, alternated
with both. With --roads, only the roads named. Runs under a private Xvfb with openbox, like
the end-to-end tests; prints medians.

    python3 bench/save_export.py [--base-bin DIR] [--roads bytes,text] [runs] [MiB ...]
                                                      (default 3 runs of 16 and 64 MiB)
"""

import argparse

import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../tests/e2e"))
import harness  # noqa: E402
from harness import PageServer, wait_until  # noqa: E402
from test_page_commands import PageTest  # noqa: E402

PAGE = """<!doctype html>
<html><body><script>
const size = %d;
const road = '%s';
const content = new Uint8Array(size);
for (let i = 0; i < size; i++) content[i] = (i * 2654435761) >>> 24;
fetch('/report', { method: 'POST', body: '"ready"' }).then(() => setTimeout(async () => {
  let answer;
  const args = { suggestedName: 'big.bin', bytes: Array.from(content) };
  if (road === 'text') args.toJSON = function () { return { suggestedName: this.suggestedName, bytes: this.bytes }; };
  fetch('/report', { method: 'POST', body: '"calling"' });
  try { answer = { ok: await window.__velmo.invoke('save_export', args) }; }
  catch (e) { answer = { err: String(e) }; }
  fetch('/report', { method: 'POST', body: JSON.stringify(answer) });
}, 1500));
</script></body></html>
"""


def status(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise KeyError(field)


def shell_on(test, url, bin_dir):
    """The test build of `bin_dir` on the page `url`, which nothing navigates away from."""
    harness.BIN_DIR = bin_dir
    return test.start_shell(exe="velmo-desktop-testhooks", VELMO_TEST_PAGE_URL=url,
                            VELMO_SERVER_NO_ANNOUNCE="1", VELMO_TEST_PORT_WAIT_MS="3600000")


def reset_peak(pid):
    """Resets the process's peak RSS; its RSS now."""
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")
    return status(pid, "VmRSS")


def alternated(runs, kinds, measure):
    """{label: medians}: `runs` rounds, in each every kind (label, args...) measured once, in
    turn so that all see the same machine; the median of each figure (the first value of
    one that is not a number)."""
    rows = {label: [] for label, *_ in kinds}
    for _ in range(runs):
        for label, *args in kinds:
            rows[label].append(measure(*args))
    return {label: [statistics.median(c) if all(isinstance(v, (int, float)) for v in c) else c[0] for c in zip(*r)]
            for label, r in rows.items()}


def in_fresh(cls, method):
    """`method` of a fresh test of `cls`, set up and torn down around each call."""
    def run(*args):
        test = cls()
        test.setUp()
        try:
            return getattr(test, method)(*args)
        finally:
            test.tearDown()
    return run


class Bench(PageTest):
    def runTest(self):
        pass

    def save_once(self, mib, road, bin_dir):
        size = mib * 1024 * 1024
        server = PageServer(PAGE % (size, road))
        self.addCleanup(server.close)
        shell = shell_on(self, server.url, bin_dir)
        wait_until(lambda: server.reports, 120, what="the page's export")
        before = reset_peak(shell.pid)

        wait_until(lambda: len(server.reports) >= 2, 60, interval=0.002, what="the call")
        called = time.monotonic()
        wait_until(lambda: len(self.shell_windows(shell)) >= 2, 120, interval=0.01, what="the dialog")
        shown = time.monotonic() - called
        self.wait_dialog(shell)
        target = os.path.join(self.tmp, "big.bin")
        self.display.key("ctrl+a")
        self.type(target)
        start = time.monotonic()
        self.display.key("Return")
        wait_until(lambda: len(server.reports) >= 3, 300, interval=0.002, what="the page's answer")
        answered = time.monotonic() - start
        peak = status(shell.pid, "VmHWM") - before
        assert server.reports[2] == {"ok": target}, server.reports[2]
        assert os.path.getsize(target) == size
        return peak, shown, answered


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--base-bin", help="the bin folder of an older build, whose bytes road runs too")
    parser.add_argument("--roads", default="bytes,text")
    parser.add_argument("runs", nargs="?", type=int, default=3)
    parser.add_argument("sizes", nargs="*", type=int)
    args = parser.parse_args()
    sizes = args.sizes or [16, 64]
    # (label, road, bin folder)
    kinds = [(road, road, harness.BIN_DIR) for road in args.roads.split(",")]
    if args.base_bin:
        kinds.append(("bytes (base build)", "bytes", os.path.abspath(args.base_bin)))
    for mib in sizes:
        figures = alternated(args.runs, [(label, mib, road, bin_dir) for label, road, bin_dir in kinds],
                             in_fresh(Bench, "save_once"))
        for label, (peak, shown, answered) in figures.items():
            print(f"save_export {mib} MiB by {label}: peak RSS growth {peak / 2**20:.0f} MiB "
                  f"({peak / (mib * 2**20):.1f}x the content), call -> dialog {shown * 1000:.0f} ms, "
                  f"dialog answer -> page answer {answered * 1000:.0f} ms (medians of {args.runs})")


if __name__ == "__main__":
    main()
