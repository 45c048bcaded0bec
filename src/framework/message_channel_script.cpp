// The page side of the message channel.
#include "framework/message_channel.h"

#include <fmt/format.h>

#include <utility>

namespace fw {

namespace {

// Everything the page could replace later is taken once, at document start, so that
// nothing the page installs ever sees the invocation key.
constexpr char const* channel_script_template = R"js((function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__velmo')) return;
  const key = '@KEY@';
  const send = @POST@;
  const bulkUrl = '@BULK@';
  const fetchFn = typeof window.fetch === 'function' ? window.fetch.bind(window) : null;
  const stringify = JSON.stringify;
  const PromiseCtor = Promise;
  const isView = ArrayBuffer.isView;
  const isArray = Array.isArray;
  const arrayFrom = Array.from;
  const ownKeys = Object.keys;
  const assign = Object.assign;
  const Bytes = Uint8Array;
  const setBytes = Function.prototype.call.bind(Uint8Array.prototype.set);
  const encoder = new TextEncoder();
  const encode = encoder.encode.bind(encoder);
  const place = window.location;
  const pending = new Map();
  // Arrays of byte values this long travel as bytes beside the text, not as JSON numbers.
  const bulkLength = 65536;
  let next = 1;

  function asBytes(value) {
    if (!isArray(value) || value.length < bulkLength) return null;
    const n = value.length;
    const out = new Bytes(n);
    for (let i = 0; i < n; i++) {
      const v = value[i];
      if (typeof v !== 'number' || !(v >= 0 && v <= 255) || (v | 0) !== v) return null;
      out[i] = v;
    }
    return out;
  }

  // The plain object's big byte arrays, taken out of a copy of it; null when there are none.
  function takeBytes(message, args) {
    if (!bulkUrl || !fetchFn || args === null || typeof args !== 'object' || isArray(args) || isView(args) ||
        args instanceof ArrayBuffer || typeof args.toJSON === 'function') return null;
    let parts = null;
    for (const name of ownKeys(args)) {
      const bytes = asBytes(args[name]);
      if (!bytes) continue;
      if (!parts) { parts = []; message.payload = assign({}, args); message.blobs = []; }
      delete message.payload[name];
      message.blobs.push({ key: name, length: bytes.length });
      parts.push(bytes);
    }
    return parts;
  }

  // The text, a NUL (which JSON text never holds), then the arrays' bytes in order. Built
  // with what was taken at document start only: the text holds the key.
  function bulkBody(text, parts) {
    const head = encode(text);
    let size = head.length + 1;
    for (let i = 0; i < parts.length; i++) size += parts[i].length;
    const body = new Bytes(size);
    setBytes(body, head, 0);
    let at = head.length + 1;
    for (let i = 0; i < parts.length; i++) { setBytes(body, parts[i], at); at += parts[i].length; }
    return body;
  }

  function invoke(command, args) {
    return new PromiseCtor(function (resolve, reject) {
      const ok = next++;
      const err = next++;
      const message = { __proto__: null, callback: ok, error: err, cmd: String(command), key: key, page: place.href };
      let parts = null;
      if (args instanceof ArrayBuffer) message.bytes = arrayFrom(new Bytes(args));
      else if (isView(args)) message.bytes = arrayFrom(new Bytes(args.buffer, args.byteOffset, args.byteLength));
      else {
        message.payload = args === undefined ? {} : args;
        parts = takeBytes(message, args);
      }
      let text;
      try { text = stringify(message); } catch (e) { reject(String(e)); return; }
      const entry = { ok: ok, resolve: resolve, reject: reject };
      pending.set(ok, entry);
      pending.set(err, entry);
      if (!parts) { send(text); return; }
      fetchFn(bulkUrl, { method: 'POST', body: bulkBody(text, parts) }).catch(function (e) {
        if (pending.get(ok) !== entry) return;
        pending.delete(ok);
        pending.delete(err);
        reject(String(e));
      });
    });
  }

  // One argument, [id, value]: an answer of that shape is a JSONP-like program, which
  // the JavaScript engine runs without compiling it.
  function answer(reply) {
    if (!isArray(reply)) return;
    const id = reply[0], value = reply[1];
    const entry = pending.get(id);
    if (!entry) return;
    pending.delete(entry.ok);
    pending.delete(entry.ok + 1);
    if (id === entry.ok) entry.resolve(value); else entry.reject(value);
  }

  Object.defineProperty(window, '__velmo', {
    value: Object.freeze({ invoke: invoke, answer: answer }),
    enumerable: false, configurable: false, writable: false
  });
})();
)js";

}  // namespace

std::string MessageChannel::page_script(std::string_view post, std::string_view bulk_url) const
{
    std::string script = channel_script_template;
    // The key is hex text and the address the backend's own: neither needs escaping.
    for (auto [mark, value] : {std::pair<std::string_view, std::string_view>{"@KEY@", m_key}, {"@POST@", post},
                               {"@BULK@", bulk_url}})
        script.replace(script.find(mark), mark.size(), value);
    return script;
}

std::string answer_script(std::uint32_t callback, std::string const& json)
{
    // Every document that can be answered has __velmo (the answer goes only to the
    // document that called), so no guard: a guard would cost the fast road above.
    return fmt::format("window.__velmo.answer([{},{}]);", callback, json);
}

}  // namespace fw
