// The page side of the message channel.
#include "framework/ipc/message_channel.h"

#include <fmt/format.h>

#include <utility>

namespace fw {

namespace {

// Everything the script calls is taken once, at document start, before any page script
// runs, and called as taken: no getter, method or constructor that the page can replace
// or add (on a prototype, on a constructor, on Object.prototype) ever sees the key or a
// message's text. Every object handed to a builtin that reads its members (JSON.stringify,
// fetch) has no prototype.
constexpr char const* channel_script_template = R"js((function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__velmo')) return;
  const key = '@KEY@';
  const send = @POST@;
  const bulkUrl = '@BULK@';
  const uncurry = Function.prototype.call.bind.bind(Function.prototype.call);
  const getter = function (proto, name) { return uncurry(Object.getOwnPropertyDescriptor(proto, name).get); };
  const TypedProto = Object.getPrototypeOf(Uint8Array.prototype);
  const fetchFn = typeof window.fetch === 'function' ? window.fetch.bind(window) : null;
  const stringify = JSON.stringify;
  const PromiseCtor = Promise;
  const then = uncurry(Promise.prototype.then);
  const isView = ArrayBuffer.isView;
  const isArray = Array.isArray;
  const ownKeys = Object.keys;
  const assign = Object.assign;
  const protoOf = Object.getPrototypeOf;
  const setProto = Object.setPrototypeOf;
  const toText = String;
  const BufferProto = ArrayBuffer.prototype;
  const Bytes = Uint8Array;
  const typedTag = getter(TypedProto, Symbol.toStringTag);
  const lengthOf = getter(TypedProto, 'length');
  const typedBuffer = getter(TypedProto, 'buffer');
  const typedOffset = getter(TypedProto, 'byteOffset');
  const typedSize = getter(TypedProto, 'byteLength');
  const viewBuffer = getter(DataView.prototype, 'buffer');
  const viewOffset = getter(DataView.prototype, 'byteOffset');
  const viewSize = getter(DataView.prototype, 'byteLength');
  const setBytes = uncurry(TypedProto.set);
  const encode = uncurry(TextEncoder.prototype.encode, new TextEncoder());
  const statusOf = typeof Response === 'function' ? getter(Response.prototype, 'status') : null;
  const textOf = typeof Response === 'function' ? uncurry(Response.prototype.text) : null;
  const place = window.location;
  // The calls waiting for their answer. The map's methods are its own properties: the
  // page never reaches this map, and no look-up goes past it to Map.prototype.
  const pending = new Map();
  for (const name of ['get', 'set', 'delete']) Object.defineProperty(pending, name, { value: Map.prototype[name] });
  // Arrays of byte values this long travel as bytes beside the text, not as JSON numbers.
  const bulkLength = 65536;
  let next = 1;

  // An array without a prototype: JSON.stringify writes it as any other.
  function list() { return setProto([], null); }

  // What `instanceof ArrayBuffer` answers, without a look-up the page can change.
  function isBuffer(value) {
    if (value === null || (typeof value !== 'object' && typeof value !== 'function')) return false;
    for (let p = protoOf(value); p !== null; p = protoOf(p)) if (p === BufferProto) return true;
    return false;
  }

  // The bytes of an ArrayBuffer or a view as a list of numbers.
  function byteList(value) {
    let bytes;
    if (isBuffer(value)) bytes = new Bytes(value);
    else if (typedTag(value) !== undefined) bytes = new Bytes(typedBuffer(value), typedOffset(value), typedSize(value));
    else bytes = new Bytes(viewBuffer(value), viewOffset(value), viewSize(value));
    const n = lengthOf(bytes);
    const out = list();
    for (let i = 0; i < n; i++) out[i] = bytes[i];
    return out;
  }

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
    if (!bulkUrl || !fetchFn || !statusOf || args === null || typeof args !== 'object' || isArray(args) ||
        isView(args) || isBuffer(args) || typeof args.toJSON === 'function') return null;
    let parts = null;
    const names = ownKeys(args);
    for (let i = 0; i < names.length; i++) {
      const name = names[i];
      const bytes = asBytes(args[name]);
      if (!bytes) continue;
      if (!parts) { parts = list(); message.payload = assign({ __proto__: null }, args); message.blobs = list(); }
      delete message.payload[name];
      message.blobs[message.blobs.length] = { __proto__: null, key: name, length: lengthOf(bytes) };
      parts[parts.length] = bytes;
    }
    return parts;
  }

  // The text, a NUL (which JSON text never holds), then the arrays' bytes in order.
  function bulkBody(text, parts) {
    const head = encode(text);
    const headLength = lengthOf(head);
    let size = headLength + 1;
    for (let i = 0; i < parts.length; i++) size += lengthOf(parts[i]);
    const body = new Bytes(size);
    setBytes(body, head, 0);
    let at = headLength + 1;
    for (let i = 0; i < parts.length; i++) { setBytes(body, parts[i], at); at += lengthOf(parts[i]); }
    return body;
  }

  // Settles a call that the channel will not answer, unless it was answered already.
  function fail(entry, reason) {
    if (pending.get(entry.ok) !== entry) return;
    pending.delete(entry.ok);
    pending.delete(entry.ok + 1);
    entry.reject(reason);
  }

  // The bytes road: the key goes in a request header, which no page code can read. The
  // scheme answers 204 once the channel has the call, which answers it as any other;
  // any other answer carries the reason as text.
  function post(entry, text, parts) {
    const headers = { __proto__: null, '@HEADER@': key };
    const init = { __proto__: null, method: 'POST', headers: headers, body: bulkBody(text, parts) };
    const failed = function (e) { fail(entry, toText(e)); };
    try {
      then(fetchFn(bulkUrl, init), function (response) {
        if (statusOf(response) === 204) return;
        then(textOf(response), function (reason) { fail(entry, reason); }, failed);
      }, failed);
    } catch (e) { failed(e); }
  }

  function invoke(command, args) {
    return new PromiseCtor(function (resolve, reject) {
      const ok = next++;
      const err = next++;
      const message = { __proto__: null, callback: ok, error: err, cmd: toText(command), key: key, page: place.href };
      let parts = null;
      if (isBuffer(args) || isView(args)) message.bytes = byteList(args);
      else {
        message.payload = args === undefined ? { __proto__: null } : args;
        parts = takeBytes(message, args);
      }
      let text;
      try { text = stringify(message); } catch (e) { reject(toText(e)); return; }
      const entry = { ok: ok, resolve: resolve, reject: reject };  // read only here, as its own members
      pending.set(ok, entry);
      pending.set(err, entry);
      if (!parts) send(text);
      else post(entry, text, parts);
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

// Each of the four marks occurs once in the template, so each find and replace fills exactly one
// place. The key, the send expression, the bulk address and the header name are baked into the
// script text, and the script keeps them in its own constants. With an empty bulk_url the script's
// bulkUrl is '', which is falsy: takeBytes then returns null for every call, and all calls,
// however large their byte arrays, go through the send expression as one text message.
std::string MessageChannel::page_script(std::string_view post, std::string_view bulk_url) const
{
    // The template is a constexpr pointer to read-only text, so the marks are replaced in a
    // std::string copy made for each call. The template itself is never changed, and every page
    // script starts from the same text.
    std::string script = channel_script_template;
    // The key is hex text and the address the backend's own: neither needs escaping.
    for (auto [mark, value] : {std::pair<std::string_view, std::string_view>{"@KEY@", m_key}, {"@POST@", post},
                               {"@BULK@", bulk_url}, {"@HEADER@", bulk_key_header}})
        script.replace(script.find(mark), mark.size(), value);
    // Injecting the result twice into one document leaves the first definition in place, since the
    // script returns early when window already owns __velmo. Each document injected with a given
    // channel's script uses that channel's key.
    return script;
}

// The callback number is the call's success or error number, and json is already serialized text
// placed unquoted as the array's second element, so it must be a complete JSON value. For example,
// callback 7 with the text {"a":1} gives window.__velmo.answer([7,{"a":1}]); in the page, answer
// finds the entry under id 7 and drops both of the entry's numbers. It resolves when 7 is the
// entry's ok number and rejects when 7 is ok + 1. An id that is not pending, such as one already
// settled, is ignored.
std::string answer_script(std::uint32_t callback, std::string const& json)
{
    // Every document that can be answered has __velmo (the answer goes only to the
    // document that called), so no guard: a guard would cost the fast road above.
    return fmt::format("window.__velmo.answer([{},{}]);", callback, json);
}

}  // namespace fw
