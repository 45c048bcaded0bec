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

With --flood, a flood of small keyless messages instead: the same frame posts N (default
1,000,000) texts {"callback":1,"error":2,"cmd":"x"} to the handler, a thousand at a time,
while the granted top page calls every 10 ms (`plugin:app|version`, answered "not
found"; in the floor its script message answered by webkit_web_view_evaluate_javascript,
as `velmo-floor --flood` does). Per program: the UI process's CPU per message, from the
flood's start until the top page's first call after the frame's last message is answered
(messages are taken in order), against `velmo-floor --flood`, which only takes each text
out of its JavaScript value; the bytes written to standard error meanwhile (a file); the
top page's call latency meanwhile (mean, median, 99th percentile, longest; the page's clock
counts whole milliseconds). With --base-bin, an
older build's shell runs in every round too.

    VELMO_BIN_DIR=<build>/bin python3 bench/keyless_message.py --flood [--messages N] [--base-bin DIR] [runs]
"""

import argparse
import os
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402
from harness import PageServer, ShellTest, wait_until  # noqa: E402
import page_floor  # noqa: E402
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


# The granted top page: calls without pause while its frame floods, then once more.
FLOOD_TOP = """<!doctype html>
<html><body><script>
const report = (kind, value) => fetch('/report/' + kind, { method: 'POST', body: JSON.stringify(value) });
const pending = new Map();
let next = 1;
window.__bare_answer = id => { const r = pending.get(id); pending.delete(id); r(id); };
const bare = () => new Promise(resolve => {
  const id = next++;
  pending.set(id, resolve);
  window.webkit.messageHandlers.bare.postMessage(String(id));
});
const call = window.__velmo ? () => window.__velmo.invoke('plugin:app|version').catch(e => e) : bare;
let flooding = false;
const latencies = [];
async function timed() { const t = performance.now(); const answer = await call(); latencies.push(performance.now() - t); return answer; }
async function calls() {
  // One call every 10 ms: what the calls cost the UI process stays small beside the flood.
  while (flooding) { await timed(); await new Promise(resolve => setTimeout(resolve, 10)); }
  // Sent after the frame's last message: answered once every one of them was taken.
  const answer = await timed();
  report('done', { answer: String(answer), latencies });
}
window.addEventListener('message', event => {
  if (event.data === 'flood start') { flooding = true; calls(); }
  if (event.data === 'flood done') flooding = false;
});
</script><iframe src="%s"></iframe></body></html>
"""

FLOOD_FRAME = """<!doctype html>
<html><body><script>
const handler = window.webkit.messageHandlers.velmo || window.webkit.messageHandlers.flood;
const total = %d, text = '{"callback":1,"error":2,"cmd":"x"}';
(async () => {
  await fetch('/report/ready', { method: 'POST', body: '{}' });
  await fetch('/go/flood');
  parent.postMessage('flood start', '*');
  for (let sent = 0; sent < total;) {
    for (let i = 0; i < 1000 && sent < total; i++, sent++) handler.postMessage(text);
    await new Promise(resolve => setTimeout(resolve, 0));
  }
  parent.postMessage('flood done', '*');
})();
</script></body></html>
"""


class FloodServers:
    """The top page on 127.0.0.1 and its frame on 127.0.0.2, with one queue of reports
    and gates the frame waits at."""

    def __init__(self, messages):
        self.frame = page_floor.Server((FLOOD_FRAME % messages).encode(), "127.0.0.2", gate_s=120)
        self.top = page_floor.Server((FLOOD_TOP % self.frame.url).encode(), reports=self.frame.reports)
        self.servers = [self.frame, self.top]
        for server in self.servers:
            threading.Thread(target=server.serve_forever, daemon=True).start()
        self.url = self.top.url

    def gate(self, kind):
        return self.frame.gate(kind)

    def reset(self):
        self.frame.reset()

    def expect(self, kind, timeout):
        return page_floor.expect(self.frame, kind, timeout)

    def close(self):
        for server in self.servers:
            server.shutdown()
            server.server_close()


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Flood(ShellTest):
    def runTest(self):
        pass

    def once(self, which, servers, messages, base_bin):
        servers.reset()
        err = os.path.join(self.tmp, "program.err")
        with open(err, "wb") as f:
            if which == "floor":
                argv = [os.path.join(harness.BIN_DIR, "velmo-floor"), "--flood", servers.url]
                env = self.shell_env(())
            else:
                argv = [os.path.join(base_bin if which == "base" else harness.BIN_DIR, "velmo-desktop-testhooks")]
                env = self.shell_env((), VELMO_TEST_PAGE_URL=servers.url, VELMO_SERVER_NO_ANNOUNCE="1",
                                     VELMO_TEST_PORT_WAIT_MS="3600000")
            proc = subprocess.Popen(argv, env=env, cwd=self.tmp, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=f)
        self.procs.append(proc)
        servers.expect("ready", 120)
        time.sleep(1.0)  # the page settles
        cpu, written = cpu_seconds(proc.pid), os.path.getsize(err)
        start = time.monotonic()
        servers.gate("flood").set()
        done = servers.expect("done", 1800)
        seconds = time.monotonic() - start
        cpu, written = cpu_seconds(proc.pid) - cpu, os.path.getsize(err) - written
        latencies = sorted(done["latencies"])
        return {"cpu_us": cpu / messages * 1e6, "seconds": seconds, "stderr": written, "calls": len(latencies),
                "mean": statistics.mean(latencies), "median": statistics.median(latencies), "p99": latencies[int(0.99 * (len(latencies) - 1))],
                "max": latencies[-1], "answer": done["answer"]}


def flood(args):
    programs = ["floor", "shell"] + (["base"] if args.base_bin else [])
    base_bin = os.path.abspath(args.base_bin) if args.base_bin else None
    servers = FloodServers(args.messages)
    print(f"binaries: {harness.BIN_DIR}" + (f", base {base_bin}" if base_bin else ""))
    print(f"a frame's {args.messages:,} keyless messages of 34 bytes, the granted page calling meanwhile")
    rows = {p: [] for p in programs}
    try:
        for r in range(args.runs):
            for which in programs[r % len(programs):] + programs[:r % len(programs)]:  # alternated
                bench = Flood()
                bench.setUp()
                try:
                    row = bench.once(which, servers, args.messages, base_bin)
                finally:
                    bench.tearDown()
                rows[which].append(row)
                print(f"round {r + 1} {which:>5}: UI CPU {row['cpu_us']:.2f} us/message, flood {row['seconds']:.1f} s, "
                      f"standard error {row['stderr']:,} bytes; {row['calls']} calls, latency mean {row['mean']:.2f} ms, "
                      f"median {row['median']:.1f} ms, p99 {row['p99']:.1f} ms, longest {row['max']:.1f} ms "
                      f"(last answer {row['answer']!r})", flush=True)
    finally:
        servers.close()
    floor = rows["floor"]
    for which in programs:
        got = rows[which]
        med = {k: statistics.median(row[k] for row in got)
               for k in ("cpu_us", "seconds", "stderr", "mean", "median", "p99", "max")}
        ratio = statistics.median(a["cpu_us"] / b["cpu_us"] for a, b in zip(got, floor))
        print(f"{which:>5}: UI CPU {med['cpu_us']:.2f} us/message ({ratio:.2f}x the floor), flood {med['seconds']:.1f} s, "
              f"standard error {med['stderr']:,.0f} bytes, call latency mean {med['mean']:.2f} ms, "
              f"median {med['median']:.1f} ms, "
              f"p99 {med['p99']:.1f} ms, longest {med['max']:.1f} ms (medians of {len(got)})")


def main():
    if "--flood" in sys.argv:
        parser = argparse.ArgumentParser()
        parser.add_argument("--flood", action="store_true")
        parser.add_argument("--messages", type=int, default=1_000_000)
        parser.add_argument("--base-bin", help="the bin folder of an older build, whose shell runs too")
        parser.add_argument("runs", nargs="?", type=int, default=3)
        return flood(parser.parse_args())
    if any(a in ("-h", "--help") for a in sys.argv[1:]):
        return print(__doc__)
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
