#!/usr/bin/env python3
"""A big message without the invocation key, posted by a frame of another origin: what it
costs the shell's UI process, against what `velmo-floor --bytes` (a bare window that only
copies a posted text out of its JavaScript value) spends on the same text.

The top page of window `main` is on 127.0.0.1 and holds a frame from 127.0.0.2, which
builds {"callback":1,"error":2,"cmd":"pick_directory","key":"0…0","page":…,"payload":[{},{},…]}
and posts it to the script message handler `velmo`; the floor's page posts the same text
to its handler `bytes`. Per size and process: the UI process's peak RSS growth from just
before the post (/proc/PID/clear_refs resets the peak) until the message is dealt with
(the shell's drop line, the floor's "received" line), in MiB and as a multiple of the
text, and the time from the post to then. Shell and floor alternate; prints medians.

    VELMO_BIN_DIR=<build>/bin python3 bench/keyless_message.py [runs] [MiB ...]   (default 3 runs of 16 MiB)
"""

import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402
from harness import PageServer, ShellTest, wait_until  # noqa: E402
from save_export import status  # noqa: E402

# Builds the text, says it is ready, and posts it a moment later.
SENDER = """<!doctype html>
<html><body><script>
const size = %d;
const handler = window.webkit.messageHandlers.%s;
const head = '{"callback":1,"error":2,"cmd":"pick_directory","key":"' + '0'.repeat(32) + '","page":' +
             JSON.stringify(document.referrer || location.href) + ',"payload":[';
const text = head + '{},'.repeat(Math.max(0, (size - head.length - 4) / 3 | 0)) + '{}]}';
fetch('/report', { method: 'POST', body: JSON.stringify(text.length) }).then(() => setTimeout(() => {
  fetch('/report', { method: 'POST', body: '"posting"' });
  handler.postMessage(text);
}, 1500));
</script></body></html>
"""

TOP = """<!doctype html>
<html><body><iframe src="%s"></iframe></body></html>
"""


def measure(pid, server, done):
    """Peak growth and post -> done, once the page has said it is ready."""
    wait_until(lambda: server.reports, 120, what="the text built")
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")
    before = status(pid, "VmRSS")
    wait_until(lambda: len(server.reports) >= 2, 60, interval=0.002, what="the post")
    posted = time.monotonic()
    wait_until(done, 300, interval=0.002, what="the message dealt with")
    return server.reports[0], status(pid, "VmHWM") - before, time.monotonic() - posted


class Shell(ShellTest):
    def runTest(self):
        pass

    def once(self, size):
        frame = PageServer(SENDER % (size, "velmo"), host="127.0.0.2")
        self.addCleanup(frame.close)
        top = PageServer(TOP % frame.url)
        self.addCleanup(top.close)
        shell = self.start_shell(exe="velmo-desktop-testhooks", VELMO_TEST_PAGE_URL=top.url,
                                 VELMO_SERVER_NO_ANNOUNCE="1", VELMO_TEST_PORT_WAIT_MS="3600000")
        return measure(shell.pid, frame, lambda: "0" * 32 in self.stderr_of(shell))


class Floor(ShellTest):
    def runTest(self):
        pass

    def once(self, size):
        page = PageServer(SENDER % (size, "bytes"))
        self.addCleanup(page.close)
        out = os.path.join(self.tmp, "floor.out")
        with open(out, "w") as f:
            proc = subprocess.Popen([os.path.join(harness.BIN_DIR, "velmo-floor"), "--bytes", page.url],
                                    env=self.shell_env(()), stdout=f, stderr=subprocess.DEVNULL)
        self.procs.append(proc)

        def received():
            with open(out) as f:
                return "received" in f.read()
        return measure(proc.pid, page, received)


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    sizes = [int(a) for a in sys.argv[2:]] or [16]
    print(f"binaries: {harness.BIN_DIR}")
    for mib in sizes:
        figures = {"shell": [], "floor": []}
        for _ in range(runs):
            for name, kind in (("shell", Shell), ("floor", Floor)):  # alternated
                bench = kind()
                bench.setUp()
                try:
                    figures[name].append(bench.once(mib << 20))
                finally:
                    bench.tearDown()
        for name, rows in figures.items():
            text = rows[0][0] / 2**20
            peak = statistics.median(r[1] for r in rows) / 2**20
            ms = statistics.median(r[2] for r in rows) * 1000
            print(f"keyless {text:.0f} MiB message, {name}: UI peak RSS growth {peak:.0f} MiB "
                  f"({peak / text:.1f}x the text), post -> dealt with {ms:.0f} ms (medians of {runs})")


if __name__ == "__main__":
    main()
