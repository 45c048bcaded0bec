#!/usr/bin/env python3
"""The shell's web view against the floor (velmo-floor: one GtkWindow, one WebKitWebView on
the default web context, nothing else), both showing the same page from the same local
server, alternated round by round on one private Xvfb:

  memory      Pss and private memory (Private_Clean + Private_Dirty) of the UI process
              and of its process tree (WebKit's processes with it, the sidecar left out),
              3 s after the page's load event; the UI process's Pss by kind of mapping.
              Pss divides shared pages among every process that maps them, also other
              users' WebKit processes: on a shared machine the private figures are the
              steadier ones;
  page calls  round trips per second: window.__velmo.invoke in the shell, a script
              message answered by webkit_web_view_evaluate_javascript in the floor;
  JavaScript  milliseconds of two CPU-bound loops in the page (arithmetic; objects and
              strings), before the page calls.

The shell is velmo-desktop-testhooks on its placeholder page first, as it starts, then on
the bench page. Prints each round and the medians of the per-round ratios (shell/floor).
With --base-bin, an older build's shell runs in every round too (program "base"), and its
ratios to the floor are printed beside.

    python3 bench/page_floor.py [--base-bin DIR] [rounds]          (default 5)
"""

import argparse

import http.server
import json
import os
import queue
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402

SETTLE_S = 3.0

PAGE = b"""<!doctype html><meta charset="utf-8"><title>bench</title><p>bench</p>
<script>
(async () => {
  const report = (kind, value) => fetch('/report/' + kind, { method: 'POST', body: JSON.stringify(value) });
  await new Promise(resolve => document.readyState === 'complete' ? resolve() : addEventListener('load', resolve));
  // Each checkpoint waits until the bench has read what it reads there.
  const checkpoint = async kind => { await report(kind, {}); await fetch('/go/' + kind); };
  await checkpoint('loaded');

  const pending = new Map();
  let next = 1;
  window.__bare_answer = id => { const r = pending.get(id); pending.delete(id); r(id); };
  const bare = () => new Promise(resolve => {
    const id = next++;
    pending.set(id, resolve);
    window.webkit.messageHandlers.bare.postMessage(String(id));
  });
  const velmo = () => window.__velmo.invoke('plugin:app|version').catch(e => e);
  const call = window.__velmo ? velmo : bare;
  const N = 300, ROUNDS = 15;
  async function rate() {
    const start = performance.now();
    for (let i = 0; i < N; i++) await call();
    return N / ((performance.now() - start) / 1000);
  }
  function arithmetic() {
    let x = 0;
    for (let i = 0; i < 30000000; i++) x = (x * 31 + i) % 1000003;
    return x;
  }
  function objects() {
    let total = 0;
    for (let i = 0; i < 300000; i++) {
      const o = { id: i, name: 'item' + i, tags: [i, i + 1, i + 2] };
      total += JSON.stringify(o).length;
    }
    return total;
  }
  function ms(f) { const start = performance.now(); f(); return performance.now() - start; }
  const median = v => v.slice().sort((a, b) => a - b)[v.length >> 1];
  // The loops first, on a page that has run nothing else: after thousands of calls the
  // heap's state moves the objects loop by a fifth either way, in both programs.
  ms(arithmetic); ms(objects);
  const arith = [], objs = [];
  for (let r = 0; r < 5; r++) { arith.push(ms(arithmetic)); objs.push(ms(objects)); }
  await rate();
  await checkpoint('calls');
  const rates = [];
  for (let r = 0; r < ROUNDS; r++) rates.push(await rate());
  await checkpoint('calls-done');
  await report('done', { answer: await call(), rate: median(rates), arithmetic: median(arith), objects: median(objs) });
})();
</script>
"""


class Server(http.server.ThreadingHTTPServer):
    """Serves `page` on `host`, queues (KIND, value) for each POST of a JSON value to
    /report/KIND (on `reports`, which servers may share), and holds each GET /go/KIND
    until gate(KIND) is set, `gate_s` at the most."""
    daemon_threads = True

    def __init__(self, page=PAGE, host="127.0.0.1", reports=None, gate_s=60):
        super().__init__((host, 0), Handler)
        self.page, self.gate_s = page, gate_s
        self.url = f"http://{host}:{self.server_address[1]}/"
        self.reports = queue.Queue() if reports is None else reports
        self.go = {}
        self.go_lock = threading.Lock()

    def gate(self, kind):
        with self.go_lock:
            return self.go.setdefault(kind, threading.Event())

    def reset(self):
        """Every gate closed again, the reports left over dropped."""
        with self.go_lock:
            self.go = {}
        while not self.reports.empty():
            self.reports.get()


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def reply(self, body, kind="text/plain"):
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path.startswith("/go/"):
            self.server.gate(self.path[4:]).wait(self.server.gate_s)
            self.reply(b"go")
        else:
            self.reply(self.server.page, "text/html; charset=utf-8")

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.server.reports.put((self.path.rsplit("/", 1)[1], json.loads(body or b"{}")))
        self.reply(b"ok")


def tree(pid, leave_out=("velmo-server",)):
    """pid and its descendants, the sidecar's subtree left out."""
    return harness.process_tree(pid, leave_out)


def rollup_kib(pid, *fields):
    """The sum of some fields of /proc/PID/smaps_rollup, in KiB."""
    total = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.split(":", 1)[0] in fields:
                    total += int(line.split()[1])
    except OSError:
        pass
    return total


def pss_kib(pid):
    return rollup_kib(pid, "Pss")


def private_kib(pid):
    return rollup_kib(pid, "Private_Clean", "Private_Dirty")


def pss_by_kind(pid):
    """The Pss of a process by kind of mapping, in KiB."""
    kinds, kind = {}, None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            first = line.split(None, 1)[0]
            if "-" in first and not first.endswith(":"):
                fields = line.split()
                name = fields[5] if len(fields) > 5 else ""
                if name == "[heap]":
                    kind = "heap"
                elif name.startswith("[stack"):
                    kind = "stack"
                elif name.startswith("/memfd:") or name.startswith("/dev/shm") or "SYSV" in name:
                    kind = "shared memory"
                elif name.startswith("/"):
                    kind = "file " + os.path.basename(name) if ".so" in name else "other files"
                elif name == "":
                    kind = "anonymous"
                else:
                    kind = name
            elif first == "Pss:" and kind:
                kinds[kind] = kinds.get(kind, 0) + int(line.split()[1])
    return kinds


def libraries_total(kinds):
    return sum(v for k, v in kinds.items() if k.startswith("file "))


def cpu_by_program(pids):
    """CPU seconds (user + system) so far, summed by program: UI, web and network process."""
    tick = os.sysconf("SC_CLK_TCK")
    total = {}
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        name = harness.program_name(pid)
        name = "web" if "WebProces" in name else "network" if "Network" in name else "ui" if pid == pids[0] else name
        total[name] = total.get(name, 0) + (int(fields[11]) + int(fields[12])) / tick
    return total


def on_calls(which, pids):
    """Called as the page calls begin; may return what to call when they end (a profiler's stop)."""
    return None


def expect(server, kind, timeout=120):
    """The value of the next report, which must be of `kind`."""
    got, value = server.reports.get(timeout=timeout)
    assert got == kind, got
    return value


def one_run(display, server, url, which, base_bin=None):
    tmp = tempfile.mkdtemp(prefix="velmo-bench-")
    try:
        dirs = {name: os.path.join(tmp, name) for name in ("home", "data", "run")}
        for d in dirs.values():
            os.makedirs(d, mode=0o700)
        env = display.env()
        env.update(HOME=dirs["home"], XDG_DATA_HOME=dirs["data"], XDG_RUNTIME_DIR=dirs["run"], NO_AT_BRIDGE="1")
        if which in ("shell", "base"):
            # A sidecar that never announces and a long port wait: nothing navigates away.
            env.update(VELMO_TEST_PAGE_URL=url, VELMO_SERVER_NO_ANNOUNCE="1", VELMO_TEST_PORT_WAIT_MS="600000")
            argv = [os.path.join(base_bin if which == "base" else harness.BIN_DIR, "velmo-desktop-testhooks")]
        else:
            argv = [os.path.join(harness.BIN_DIR, "velmo-floor"), "--echo", url]
        server.reset()
        proc = subprocess.Popen(argv, env=env, cwd=tmp, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        kids = []
        try:
            kind, _ = server.reports.get(timeout=60)
            assert kind == "loaded", kind
            time.sleep(SETTLE_S)
            pids = tree(proc.pid)
            row = {"ui": pss_kib(proc.pid) / 1024, "tree": sum(pss_kib(p) for p in pids) / 1024,
                   "ui_private": private_kib(proc.pid) / 1024, "tree_private": sum(private_kib(p) for p in pids) / 1024,
                   "kinds": pss_by_kind(proc.pid)}
            server.gate("loaded").set()
            expect(server, "calls")
            before = cpu_by_program(tree(proc.pid))
            hook = on_calls(which, tree(proc.pid))
            server.gate("calls").set()
            expect(server, "calls-done")
            after = cpu_by_program(tree(proc.pid))
            if hook:
                hook()
            calls = 15 * 300
            row["cpu"] = {k: (after.get(k, 0) - before.get(k, 0)) / calls * 1e6 for k in after}
            server.gate("calls-done").set()
            kind, done = server.reports.get(timeout=120)
            assert kind == "done", kind
            row.update(done)
            return row
        finally:
            kids = tree(proc.pid, leave_out=())
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
            for p in kids[1:]:
                if harness.pid_running(p):
                    deadline = time.monotonic() + 5
                    while harness.pid_running(p) and time.monotonic() < deadline:
                        time.sleep(0.01)
                    harness.kill_pid(p)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--base-bin", help="the bin folder of an older build, whose shell runs too")
    parser.add_argument("rounds", nargs="?", type=int, default=5)
    args = parser.parse_args()
    rounds = args.rounds
    base_bin = os.path.abspath(args.base_bin) if args.base_bin else None
    programs = ["floor", "shell"] + (["base"] if base_bin else [])
    server = Server()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = server.url + "bench.html"
    display = harness.Display()
    try:
        one_run(display, server, url, "floor")  # warm the page cache; not counted
        rows = {which: [] for which in programs}
        fields = ("ui", "tree", "ui_private", "tree_private", "rate", "arithmetic", "objects")
        print(f"{'round':>5} {'program':>7} {'UI Pss MiB':>11} {'tree Pss MiB':>13} {'calls/s':>8} {'arith ms':>9}"
              f" {'objects ms':>11}")
        for r in range(rounds):
            for which in programs[r % len(programs):] + programs[:r % len(programs)]:
                row = one_run(display, server, url, which, base_bin)
                rows[which].append(row)
                print(f"{r + 1:>5} {which:>7} {row['ui']:>11.1f} {row['tree']:>13.1f} {row['rate']:>8.0f}"
                      f" {row['arithmetic']:>9.1f} {row['objects']:>11.1f}  CPU us per call: "
                      + " ".join(f"{k} {v:.0f}" for k, v in sorted(row["cpu"].items()) if v), flush=True)
        print(f"shell invoke answer: {rows['shell'][0]['answer']!r}")
        for field in fields:
            floor = [row[field] for row in rows["floor"]]
            for which in programs[1:]:
                shell = [row[field] for row in rows[which]]
                ratio = statistics.median(s / f for s, f in zip(shell, floor))
                print(f"{field:>12}: {which} {statistics.median(shell):9.1f}  floor {statistics.median(floor):9.1f}"
                      f"  {which}/floor {ratio:.3f} (median of per-round ratios)")
        # Where the UI process's memory goes: the kinds that differ most, medians in MiB.
        kinds = set().union(*(row["kinds"] for rs in rows.values() for row in rs))
        med = {w: {k: statistics.median(row["kinds"].get(k, 0) for row in rs) / 1024 for k in kinds}
               for w, rs in rows.items()}
        libs = {w: statistics.median(libraries_total(row["kinds"]) for row in rs) / 1024 for w, rs in rows.items()}
        print(f"UI Pss by mapping, MiB (shell / floor): libraries {libs['shell']:.1f} / {libs['floor']:.1f}")
        for k in sorted(kinds, key=lambda k: -abs(med["shell"][k] - med["floor"][k]))[:12]:
            print(f"  {k:<40} {med['shell'][k]:7.1f} / {med['floor'][k]:7.1f}")
    finally:
        display.close()
        server.shutdown()


if __name__ == "__main__":
    main()
