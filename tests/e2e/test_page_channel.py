"""The page's message channel through the real web view: what a page in window `main`
may call, from which addresses, and what a forged call gets."""

import os
import re
import time
import unittest

from harness import PageServer, RecordingOpener, ShellTest, wait_until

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


if __name__ == "__main__":
    unittest.main()
