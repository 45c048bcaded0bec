"""The page's message channel through the real web view: what a page in window `main`
may call, from which addresses, and what a forged call gets."""

import json
import os
import re
import socket
import signal
import time
import unittest

from harness import PageServer, RecordingOpener, ShellTest, Stranger, pid_running, wait_until

# Runs the calls one after another and posts what each answered. Every invoke takes two
# callback numbers (1, 2 for the first, then 3, 4, ...): the forged message borrows the
# numbers of the call that follows it, so an answer to it would settle that call.
PAGE = """<!doctype html>
<html><body>
<a id="link" href="https://example.com/docs?x=1" target="_blank">docs</a>
<script>
let calls = 0;
function settle(promise) {
  calls += 1;
  return promise.then(v => ({ ok: v === undefined ? null : v }), e => ({ err: String(e) }));
}
async function run() {
  const out = { present: typeof window.__velmo === 'object' };
  out.version = await settle(window.__velmo.invoke('plugin:app|version'));
  out.dialog = await settle(window.__velmo.invoke('plugin:dialog|open', {}));
  out.execute = await settle(window.__velmo.invoke('plugin:shell|execute', {}));
  out.foo = await settle(window.__velmo.invoke('foo'));
  // On the sidecar's address this would open the folder dialog: asked only elsewhere.
  if (location.hostname !== '127.0.0.1') out.pick = await settle(window.__velmo.invoke('pick_directory'));

  const handler = window.webkit.messageHandlers.velmo;
  handler.postMessage({ not: 'text' });
  handler.postMessage('not json');
  handler.postMessage(JSON.stringify({ callback: 2 * calls + 1, error: 2 * calls + 2, cmd: 'plugin:dialog|open',
                                       key: 'forged0000', page: location.href, payload: {} }));
  out.after_forged = await settle(window.__velmo.invoke('plugin:app|version'));

  out.alert = await settle(Promise.resolve(window.alert('hello')));
  out.confirm = await settle(Promise.resolve(window.confirm('sure?')));
  document.getElementById('link').click();
  await fetch('/report', { method: 'POST', body: JSON.stringify(out) });
}
run();
</script>
</body></html>
"""

# A code-split page on localhost: it loads a chunk from its own server every 50 ms, as a
# page loads its parts on demand, until a chunk says it is the last.
LOCALHOST_PAGE = """<!doctype html>
<html><body><script>
fetch('/report', { method: 'POST', body: '"loading"' });
let n = 0;
const timer = setInterval(() => {
  if (window.lastChunk) return clearInterval(timer);
  const chunk = document.createElement('script');
  chunk.src = '/chunk.js?n=' + n++;
  document.head.appendChild(chunk);
}, 50);
</script></body></html>
"""

# Another user's chunk: once its server has gone (then the page's own server answers
# /gone), it calls a desktop command and reports the answer.
STRANGER_CHUNK = """window.lastChunk = true;
(async () => {
  for (;;) {
    try { if ((await fetch('/gone', { cache: 'no-store' })).status === 200) break; } catch (e) {}
    await new Promise(r => setTimeout(r, 50));
  }
  const answer = await window.__velmo.invoke('reveal_in_explorer', { path: %s })
    .then(v => ({ ok: v === undefined ? null : v }), e => ({ err: String(e) }));
  await fetch('/report', { method: 'POST', body: JSON.stringify(answer) });
})();
"""


def has_ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


# Calls whose arguments would cost the shell a tree of millions of objects (16 MiB of
# [{},{},…]), or could not be read at all (nested too deeply), then a small one.
BIG_CALLS = """<!doctype html>
<html><body><script>
const settle = p => p.then(v => ({ ok: v === undefined ? null : v }), e => ({ err: String(e) }));
async function run() {
  const out = {};
  const many = new Array((16 << 20) / 3 | 0).fill({});
  let deep = [];
  for (let i = 0; i < 300; i++) deep = [deep];
  out.many = await settle(window.__velmo.invoke('pick_directory', many));
  out.deep = await settle(window.__velmo.invoke('plugin:dialog|open', deep));
  out.after = await settle(window.__velmo.invoke('plugin:app|version'));
  await fetch('/report', { method: 'POST', body: JSON.stringify(out) });
}
run();
</script></body></html>
"""


class PageChannelTest(ShellTest):
    def start_on(self, host, page=PAGE):
        server = PageServer(page, host=host)
        self.addCleanup(server.close)
        bin_dir = os.path.join(self.tmp, "bin")
        self.opener = RecordingOpener(bin_dir)
        # The sidecar never announces and the port wait outlasts the test: nothing navigates
        # window main away from the test's page.
        shell = self.start_shell(exe="velmo-desktop-testhooks", VELMO_TEST_PAGE_URL=server.url,
                                 VELMO_SERVER_NO_ANNOUNCE="1", VELMO_TEST_PORT_WAIT_MS="3600000",
                                 PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""))
        return shell, server.report(timeout=30)

    def opened(self):
        return self.opener.opened()

    def test_sidecar_address_calls_allowed_keys_and_is_refused_the_rest(self):
        shell, report = self.start_on("127.0.0.1")
        self.assertTrue(report["present"])
        # Admitted, and no plug-in of that name takes it.
        self.assertEqual(report["version"], {"err": "Command version not found"})
        self.assertEqual(report["dialog"], {"err": "Command plugin:dialog|open not allowed by ACL"})
        self.assertEqual(report["execute"], {"err": "Command plugin:shell|execute not allowed by ACL"})
        self.assertEqual(report["foo"], {"err": "Command foo not allowed by ACL"})
        # alert and confirm go to the dialog plug-in, which the page may not call: nothing shows.
        self.assertEqual(report["alert"], {"err": "Command plugin:dialog|message not allowed by ACL"})
        self.assertEqual(report["confirm"], {"err": "Command plugin:dialog|message not allowed by ACL"})
        # The link to a new window went to the desktop's handler instead, as one argument.
        self.assertEqual(wait_until(self.opened, 10, what="the opener"), ["https://example.com/docs?x=1"])

    def test_forged_invocation_key_gets_no_answer(self):
        shell, report = self.start_on("127.0.0.1")
        # Had the forged call been answered, this call would have got its refusal.
        # The channel takes messages in order and writes a drop at once: the line is there.
        self.assertEqual(report["after_forged"], {"err": "Command version not found"})
        err = self.stderr_of(shell)
        self.assertEqual(err.count("invocation key `forged0000`"), 1, err)
        self.assertIsNone(re.search(r"[0-9a-f]{32}", err), "the run's own key is never written: " + err)
        self.assertIsNone(shell.poll(), "malformed messages leave the shell running")

    def test_other_loopback_address_is_refused_every_key(self):
        shell, report = self.start_on("127.0.0.2")
        self.assertTrue(report["present"])
        for name, key in [("version", "plugin:app|version"), ("dialog", "plugin:dialog|open"),
                          ("execute", "plugin:shell|execute"), ("foo", "foo"), ("pick", "pick_directory"),
                          ("after_forged", "plugin:app|version"), ("alert", "plugin:dialog|message")]:
            self.assertEqual(report[name], {"err": f"Command {key} not allowed by ACL"}, name)
        time.sleep(1.0)
        self.assertIsNone(self.opened(), "nothing was opened for a page on 127.0.0.2")

    def test_a_page_without_grant_is_refused_a_big_call_on_its_head(self):
        # The refusal comes before the arguments are read: a payload that no reading could
        # take gets it too (its peak memory is bench/refused_call.py's to print).
        shell, report = self.start_on("127.0.0.2", BIG_CALLS)
        self.assertEqual(report, {"many": {"err": "Command pick_directory not allowed by ACL"},
                                  "deep": {"err": "Command plugin:dialog|open not allowed by ACL"},
                                  "after": {"err": "Command plugin:app|version not allowed by ACL"}})
        self.assertIsNone(shell.poll(), "the shell lives on")
        self.assertNotIn("dropped a page message", self.stderr_of(shell))


class LocalhostPageTest(ShellTest):
    def test_another_users_chunk_from_the_other_address_of_localhost_gets_no_grant(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to listen as another user")
        if not has_ipv6_loopback():
            self.skipTest("no ::1 on this machine: localhost names only 127.0.0.1 here")
        # This user's server listens on 127.0.0.1 only; the web view tries ::1 first for localhost.
        own = PageServer(LOCALHOST_PAGE, routes={"/chunk.js": ("text/javascript", b""),
                                                 "/gone": ("text/plain", b"gone")})
        self.addCleanup(own.close)
        port = int(own.url.rsplit(":", 1)[1].strip("/"))
        page = f"http://localhost:{port}/"
        bin_dir = os.path.join(self.tmp, "bin")
        opener = RecordingOpener(bin_dir)
        shell = self.start_shell(exe="velmo-desktop-testhooks", VELMO_TEST_PAGE_URL=page,
                                 VELMO_SERVER_NO_ANNOUNCE="1", VELMO_TEST_PORT_WAIT_MS="3600000",
                                 PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""))

        self.assertEqual(own.report(timeout=30), "loading")
        chunk = (STRANGER_CHUNK % json.dumps(self.tmp)).encode()

        def answer(head):  # /chunk.js gets the chunk, anything else 503
            if head.startswith(b"GET /chunk.js"):
                return (b"HTTP/1.1 200 OK\r\nContent-Type: text/javascript\r\n"
                        b"Connection: close\r\nContent-Length: %d\r\n\r\n%s" % (len(chunk), chunk))
            return b"HTTP/1.1 503 Busy\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"
        stranger = Stranger("::1", port, answer)
        self.addCleanup(stranger.close)
        self.assertTrue(stranger.listening, f"user nobody could not listen on [::1]:{port}")
        wait_until(lambda: b"GET /chunk.js" in stranger.requests(), 30, what="a chunk from the other user's server")
        # Another user's server that ends once it has served: at the call only this user's listens.
        lost = f"velmo: the page in web view main keeps no grant: {page}"
        try:
            wait_until(lambda: lost in self.stderr_of(shell), 10, what="the page's grant taken")
        except AssertionError:
            pass  # the call below shows what the grant let through
        stranger.close()

        answer = wait_until(lambda: own.reports[1:], 30, what="the other user's call answered")
        self.assertEqual(answer, [{"err": "Command reveal_in_explorer not allowed by ACL"}])
        err = self.stderr_of(shell)
        self.assertRegex(err, re.escape(lost) + r"\S* is served by user 65534\n")
        self.assertEqual(err.count("keeps no grant"), 1, err)
        time.sleep(0.5)
        self.assertIsNone(opener.opened(), "xdg-open ran for the other user's script")
        self.assertIsNone(shell.poll())


# A frame of 127.0.0.2 inside the page posts thousands of small keyless messages, then
# tells the top page, whose calls come after them.
FLOOD_FRAME = """<!doctype html>
<html><body><script>
const handler = window.webkit.messageHandlers.velmo;
for (let i = 0; i < %d; i++) handler.postMessage('{"callback":1,"error":2,"cmd":"x"}');
parent.postMessage('frame done', '*');
</script></body></html>
"""

FLOOD_TOP = """<!doctype html>
<html><body>
<iframe src="%s"></iframe>
<script>
window.addEventListener('message', async (event) => {
  if (event.data !== 'frame done') return;
  const answers = [];
  for (let i = 0; i < 3; i++)
    answers.push(await window.__velmo.invoke('plugin:app|version').then(v => ({ ok: v }), e => ({ err: String(e) })));
  await fetch('/report', { method: 'POST', body: JSON.stringify(answers) });
});
</script>
</body></html>
"""


class StandardErrorTest(ShellTest):
    def test_a_frame_flooding_drops_into_an_unread_standard_error_stalls_nothing(self):
        frame = PageServer(FLOOD_FRAME % 5000, host="127.0.0.2")
        self.addCleanup(frame.close)
        top = PageServer(FLOOD_TOP % frame.url)
        self.addCleanup(top.close)
        # Standard error a pipe that nobody reads (a paused terminal, a stalled pager).
        read_end, write_end = os.pipe()
        self.addCleanup(os.close, read_end)
        try:
            shell = self.start_shell(exe="velmo-desktop-testhooks", stderr=write_end, VELMO_TEST_PAGE_URL=top.url,
                                     VELMO_SERVER_NO_ANNOUNCE="1", VELMO_TEST_PORT_WAIT_MS="3600000")
        finally:
            os.close(write_end)
        sidecar = self.sidecar_pid()
        # Asked after the frame's messages: the main thread still answers.
        self.assertEqual(top.report(timeout=60), [{"err": "Command version not found"}] * 3)
        shell.send_signal(signal.SIGTERM)
        self.assertEqual(self.wait_exit(shell, 30), 0)
        self.assertFalse(pid_running(sidecar), "the sidecar outlived the shell")

        os.set_blocking(read_end, False)
        err = b""
        try:
            while chunk := os.read(read_end, 65536):
                err += chunk
        except BlockingIOError:
            pass
        drops = err.decode("utf-8", "replace").count("velmo: dropped a page message: ")
        # The first ten in full, then one every ten seconds.
        self.assertGreaterEqual(drops, 10, err)
        self.assertLess(drops, 40, err)


if __name__ == "__main__":
    unittest.main()
