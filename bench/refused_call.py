#!/usr/bin/env python3
"""A big call from a page without grant: what the shell's UI process spends on a call that
the authority refuses, against a message of the same size without the invocation key.

Window `main` shows a page of 127.0.0.2, which has the page script and its key but no
grant. It builds N MiB of arguments written as [{},{},…] and either calls
`window.__velmo.invoke('pick_directory', args)`, refused ("Command pick_directory not
allowed by ACL"), or posts the same text with a key that is not the run's, dropped. Per
size and kind: the UI process's peak RSS growth from just before the post
(/proc/PID/clear_refs resets the peak) until the message is dealt with (the page has its
answer, or the shell's drop line), in MiB and as a multiple of the text, and the time from
the post (the page writing the text included) to then. With --base-bin, an older build's
rounds run too. Every kind is alternated within a round; prints medians.

    python3 bench/refused_call.py [--runs 3] [--base-bin DIR] [MiB ...]   (default 16 and 64 MiB)
"""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../tests/e2e"))
import harness  # noqa: E402
from harness import PageServer, ShellTest, wait_until  # noqa: E402
from save_export import alternated, in_fresh, reset_peak, shell_on, status  # noqa: E402

# Reports the text's length once the arguments are built, then the post, then the answer.
# Both kinds write the text at the post, as invoke does.
PAGE = """<!doctype html>
<html><body><script>
const size = %d;
const keyed = %s;
const args = new Array(Math.max(1, (size / 3) | 0)).fill({});
const text = () => '{"callback":1,"error":2,"cmd":"pick_directory","key":"' + '0'.repeat(32) + '","page":' +
                   JSON.stringify(location.href) + ',"payload":' + JSON.stringify(args) + '}';
const report = body => fetch('/report', { method: 'POST', body: JSON.stringify(body) });
report(text().length).then(() => setTimeout(() => {
  report('posting');
  if (!keyed) return window.webkit.messageHandlers.velmo.postMessage(text());
  window.__velmo.invoke('pick_directory', args).then(v => report({ ok: v }), e => report({ err: String(e) }));
}, 1500));
</script></body></html>
"""

ANSWER = {"err": "Command pick_directory not allowed by ACL"}


class Bench(ShellTest):
    def runTest(self):
        pass

    def once(self, size, keyed, bin_dir):
        page = PageServer(PAGE % (size, "true" if keyed else "false"), host="127.0.0.2")
        self.addCleanup(page.close)
        shell = shell_on(self, page.url, bin_dir)
        wait_until(lambda: page.reports, 120, what="the arguments built")
        before = reset_peak(shell.pid)
        wait_until(lambda: len(page.reports) >= 2, 60, interval=0.002, what="the post")
        posted = time.monotonic()
        if keyed:
            wait_until(lambda: len(page.reports) >= 3, 300, interval=0.002, what="the answer")
            outcome = "answered" if page.reports[2] == ANSWER else f"answered {page.reports[2]}"
        else:
            wait_until(lambda: "0" * 32 in self.stderr_of(shell), 300, interval=0.002, what="the drop")
            outcome = "dropped"
        dealt = time.monotonic() - posted
        peak = status(shell.pid, "VmHWM") - before
        assert shell.poll() is None, "the shell ended"
        return page.reports[0], peak, dealt, outcome


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--base-bin", help="the bin folder of an older build, alternated with this one")
    parser.add_argument("sizes", nargs="*", type=int, default=[16, 64])
    args = parser.parse_args()
    builds = [("this build", harness.BIN_DIR)] + ([("base build", os.path.abspath(args.base_bin))] if args.base_bin else [])
    print(f"binaries: {', '.join(f'{name} {path}' for name, path in builds)}")
    for mib in args.sizes:
        kinds = [(f"{kind}, {name}", mib << 20, keyed, bin_dir)
                 for name, bin_dir in builds for kind, keyed in (("refused", True), ("keyless", False))]
        figures = alternated(args.runs, kinds, in_fresh(Bench, "once"))
        for label, (text, peak, dealt, outcome) in figures.items():
            text_mib = text / 2**20
            print(f"{label} {text_mib:.0f} MiB call from 127.0.0.2: UI peak RSS growth {peak / 2**20:.0f} MiB "
                  f"({peak / text:.1f}x the text), post -> {outcome} {dealt * 1000:.0f} ms (medians of {args.runs})")


if __name__ == "__main__":
    main()
