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
travels as JSON numbers. Runs under a private Xvfb with openbox, like the end-to-end tests;
prints medians.

    python3 bench/save_export.py [runs] [MiB ...]     (default 3 runs of 16 and 64 MiB)
"""

import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../tests/e2e"))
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


class Bench(PageTest):
    def runTest(self):
        pass

    def save_once(self, mib, road):
        size = mib * 1024 * 1024
        server = PageServer(PAGE % (size, road))
        self.addCleanup(server.close)
        shell = self.start_shell(exe="velmo-desktop-testhooks", VELMO_TEST_PAGE_URL=server.url,
                                 VELMO_SERVER_NO_ANNOUNCE="1", VELMO_TEST_PORT_WAIT_MS="3600000")
        wait_until(lambda: server.reports, 120, what="the page's export")
        with open(f"/proc/{shell.pid}/clear_refs", "w") as f:
            f.write("5")
        before = status(shell.pid, "VmRSS")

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
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    sizes = [int(a) for a in sys.argv[2:]] or [16, 64]
    roads = ("bytes", "text")
    for mib in sizes:
        figures = {road: [] for road in roads}
        for _ in range(runs):
            for road in roads:  # alternated, so both see the same machine
                bench = Bench()
                bench.setUp()
                try:
                    figures[road].append(bench.save_once(mib, road))
                finally:
                    bench.tearDown()
        for road in roads:
            peak, shown, answered = (statistics.median(f[i] for f in figures[road]) for i in range(3))
            print(f"save_export {mib} MiB by {road}: peak RSS growth {peak / 2**20:.0f} MiB "
                  f"({peak / (mib * 2**20):.1f}x the content), call -> dialog {shown * 1000:.0f} ms, "
                  f"dialog answer -> page answer {answered * 1000:.0f} ms (medians of {runs})")


if __name__ == "__main__":
    main()
