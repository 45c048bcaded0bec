"""The page channel's bytes road (the velmo-ipc scheme) against pages that attack it: a
frame of another origin that posts to it without the key, a call above its limit, and a
page that replaces every builtin the page script uses, to catch the key on its way."""

import re
import unittest

from harness import PageServer, ShellTest, pid_running

# The test build's limit of the bytes beside a call's text (VELMO_TEST_BULK_LIMIT).
LIMIT = 1024 * 1024

# A frame of 127.0.0.2 inside the page: keyless POSTs to the scheme, a Blob body among
# them, then word to the top page.
FRAME = """<!doctype html>
<html><body><script>
const url = 'velmo-ipc://localhost/invoke';
function status(promise) { return promise.then(r => r.status, e => 'failed: ' + String(e)); }
(async () => {
  const out = {};
  out.blob = await status(fetch(url, { method: 'POST', body: new Blob(['x']) }));
  out.big = await status(fetch(url, { method: 'POST', body: new Uint8Array(48 * 1024 * 1024) }));
  out.many = await Promise.all([1, 2, 3, 4].map(() => status(fetch(url, { method: 'POST',
                                                                          body: new Blob([new Uint8Array(4 << 20)]) }))));
  out.get = await status(fetch(url));
  out.options = await status(fetch(url, { method: 'OPTIONS' }));
  await fetch('/report', { method: 'POST', body: JSON.stringify(out) });
  parent.postMessage('frame done', '*');
})();
</script></body></html>
"""

TOP = """<!doctype html>
<html><body>
<iframe src="%s"></iframe>
<script>
function settle(promise) { return promise.then(v => ({ ok: v === undefined ? null : v }), e => ({ err: String(e) })); }
function bytes(n) { const a = new Array(n); for (let i = 0; i < n; i++) a[i] = i & 255; return a; }
window.addEventListener('message', async (event) => {
  if (event.data !== 'frame done') return;
  const out = {};
  out.small = await settle(window.__velmo.invoke('plugin:app|version'));
  out.bulk = await settle(window.__velmo.invoke('foo', { data: bytes(65536) }));
  out.over = await settle(window.__velmo.invoke('foo', { data: bytes(%d) }));
  // The road is free again after a call above the limit.
  out.after = await settle(window.__velmo.invoke('foo', { data: bytes(70000) }));
  await fetch('/report', { method: 'POST', body: JSON.stringify(out) });
});
</script>
</body></html>
"""

# Runs after the page script, as any page's own script does: every builtin, getter and
# prototype method the page script could use is wrapped to record what it is handed
# (`this` and the arguments, as JSON with byte arrays read as text), then two calls.
HOSTILE = r"""<!doctype html>
<html><body><script>
'use strict';
const real = { stringify: JSON.stringify, fetch: window.fetch.bind(window), isView: ArrayBuffer.isView,
               decoder: new TextDecoder('utf-8', { fatal: false }), String: String, Uint8Array: Uint8Array,
               ArrayBuffer: ArrayBuffer, describe: Object.getOwnPropertyDescriptor, define: Object.defineProperty,
               assign: Object.assign, own: Object.prototype.hasOwnProperty, then: Promise.prototype.then };
const apply = Function.prototype.call.bind(Function.prototype.apply);
const records = [];
let busy = false;
function text(value) {
  if (value instanceof real.ArrayBuffer) value = new real.Uint8Array(value);
  if (real.isView(value)) return real.decoder.decode(new real.Uint8Array(value.buffer, value.byteOffset, value.byteLength));
  try {
    return real.stringify(value, (k, v) => (v instanceof real.ArrayBuffer || real.isView(v)) ? text(v) : v);
  } catch (e) { return 'unprintable'; }
}
function note(name, self, args) {
  if (busy) return;
  busy = true;
  try {
    const seen = [text(self)];
    for (let i = 0; i < args.length; i++) seen[seen.length] = text(args[i]);
    records[records.length] = name + ': ' + seen.join(' | ');
  } finally { busy = false; }
}
const undo = [];
function wrap(owner, name, label) {
  const d = real.describe(owner, name);
  if (!d) return;
  undo[undo.length] = [owner, name, d];
  const wrapped = {};
  for (const part of ['value', 'get', 'set']) {
    const inner = d[part];
    if (typeof inner !== 'function') continue;
    const wrapper = function (...args) {
      note(label + '.' + part, this, args);
      return new.target ? Reflect.construct(inner, args, new.target === wrapper ? inner : new.target)
                        : apply(inner, this, args);
    };
    if (inner.prototype) wrapper.prototype = inner.prototype;  // Object.prototype stays the real one
    wrapped[part] = wrapper;
  }
  real.define(owner, name, real.assign({}, d, wrapped));
}
// Members that dictionaries and JSON.stringify read through Object.prototype.
function trap(owner, name, label) {
  undo[undo.length] = [owner, name, real.describe(owner, name)];
  real.define(owner, name, { configurable: true, get() { note(label, this, []); return undefined; } });
}
const typed = Object.getPrototypeOf(Uint8Array.prototype);
const protos = { object: Object.prototype, array: Array.prototype, string: String.prototype, promise: Promise.prototype };
const targets = [
  [window, ['String', 'ArrayBuffer', 'Uint8Array', 'Promise', 'Map', 'TextEncoder', 'fetch', 'Response', 'Array',
            'Object', 'JSON', 'Function', 'Reflect', 'DataView']],
  [JSON, ['stringify', 'parse']],
  [Object, ['keys', 'assign', 'getPrototypeOf', 'setPrototypeOf', 'defineProperty', 'freeze', 'create', 'entries']],
  [Object.prototype, ['hasOwnProperty', 'toString', 'valueOf']],
  [Array, ['from', 'isArray', 'of']],
  [Array.prototype, ['push', 'map', 'forEach', 'join', 'slice', 'concat', Symbol.iterator, 'values', 'indexOf']],
  [ArrayBuffer, ['isView']],
  [ArrayBuffer.prototype, ['byteLength', 'slice']],
  [typed, ['length', 'byteLength', 'byteOffset', 'buffer', 'set', 'subarray', 'slice', Symbol.iterator, 'values',
           Symbol.toStringTag]],
  [DataView.prototype, ['buffer', 'byteLength', 'byteOffset']],
  [Uint8Array, ['from', 'of']],
  [TextEncoder.prototype, ['encode', 'encodeInto']],
  [Map.prototype, ['get', 'set', 'delete', 'has']],
  [Promise, ['resolve', 'reject', 'all']],
  [Promise.prototype, ['then', 'catch', 'finally']],
  [Response.prototype, ['status', 'ok', 'text', 'json', 'arrayBuffer', 'statusText', 'body']],
  [Function.prototype, ['call', 'apply', 'bind', 'toString']],
  [String.prototype, ['toString', 'valueOf', 'concat']],
  [Location.prototype, ['href']],
];
for (const [owner, names] of targets) for (const name of names) wrap(owner, name, String(name));
for (const name of ['body', 'cache', 'credentials', 'headers', 'integrity', 'keepalive', 'method', 'mode', 'priority',
                    'redirect', 'referrer', 'referrerPolicy', 'signal', 'window', 'duplex', 'toJSON', 'then',
                    'constructor', 'key', 'blobs', 'payload', 'bytes', 'length', 'callback', 'cmd', 'page'])
  if (!apply(real.own, protos.object, [name])) trap(protos.object, name, 'Object.prototype.' + name);
for (const name of ['toJSON', 'then']) {
  trap(protos.array, name, 'Array.prototype.' + name);
  trap(protos.string, name, 'String.prototype.' + name);
}
trap(protos.promise, 'constructor', 'Promise.prototype.constructor');

function settle(promise) {
  return new Promise(done => real.then.call(promise, v => done({ ok: v === undefined ? null : v }),
                                                     e => done({ err: '' + e })));
}
(async () => {
  const big = new Array(65536);
  for (let i = 0; i < big.length; i++) big[i] = i & 255;
  const out = {};
  out.small = await settle(window.__velmo.invoke('foo', { a: 1 }));
  out.bulk = await settle(window.__velmo.invoke('foo', { data: big }));
  out.buffer = await settle(window.__velmo.invoke('foo', new Uint8Array([1, 2, 3])));
  for (let i = undo.length - 1; i >= 0; i--) {
    const [owner, name, d] = undo[i];
    if (d) real.define(owner, name, d); else delete owner[name];
  }
  out.records = records;
  await real.fetch('/report', { method: 'POST', body: real.stringify(out) });
})();
</script></body></html>
"""


class PageBulkTest(ShellTest):
    def start_on(self, page, host="127.0.0.1", **env):
        server = PageServer(page, host=host)
        self.addCleanup(server.close)
        # The sidecar never announces and the port wait outlasts the test: nothing navigates
        # window main away from the test's page.
        shell = self.start_shell(exe="velmo-desktop-testhooks", VELMO_TEST_PAGE_URL=server.url,
                                 VELMO_SERVER_NO_ANNOUNCE="1", VELMO_TEST_PORT_WAIT_MS="3600000", **env)
        return shell, server

    def test_keyless_frame_posts_leave_the_shell_running_and_every_call_settles(self):
        frame = PageServer(FRAME, host="127.0.0.2")
        self.addCleanup(frame.close)
        shell, top = self.start_on(TOP % (frame.url, LIMIT + 1), VELMO_TEST_BULK_LIMIT=str(LIMIT))
        sidecar = self.sidecar_pid()
        posted = frame.report(timeout=60)
        # Refused from its headers, at once, whatever the body.
        self.assertEqual(posted, {"blob": 403, "big": 403, "many": [403] * 4, "get": 405, "options": 204})
        report = top.report(timeout=60)
        self.assertIsNone(shell.poll(), "the shell runs on")
        self.assertTrue(pid_running(sidecar), "the sidecar runs on")
        self.assertEqual(report, {
            "small": {"err": "Command version not found"},
            "bulk": {"err": "Command foo not allowed by ACL"},
            "over": {"err": f"invalid message: larger than {LIMIT} bytes"},
            "after": {"err": "Command foo not allowed by ACL"},
        })

    def test_page_that_replaces_builtins_never_sees_the_key(self):
        shell, server = self.start_on(HOSTILE, host="127.0.0.2")
        report = server.report(timeout=60)
        for name in ("small", "bulk", "buffer"):
            self.assertEqual(report[name], {"err": "Command foo not allowed by ACL"}, name)
        records = report["records"]
        # The hooks did run (the page's own calls go through them), yet none saw the key.
        self.assertTrue(records)
        seen = [r[:160] for r in records if re.search(r"[0-9a-f]{32}", r) or '"key":' in r]
        self.assertEqual(seen, [])
        self.assertIsNone(shell.poll())


if __name__ == "__main__":
    unittest.main()
