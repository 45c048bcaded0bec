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
  const stringify = JSON.stringify;
  const PromiseCtor = Promise;
  const isView = ArrayBuffer.isView;
  const isArray = Array.isArray;
  const arrayFrom = Array.from;
  const Bytes = Uint8Array;
  const place = window.location;
  const pending = new Map();
  let next = 1;

  function invoke(command, args) {
    return new PromiseCtor(function (resolve, reject) {
      const ok = next++;
      const err = next++;
      const message = { __proto__: null, callback: ok, error: err, cmd: String(command), key: key, page: place.href };
      if (args instanceof ArrayBuffer) message.bytes = arrayFrom(new Bytes(args));
      else if (isView(args)) message.bytes = arrayFrom(new Bytes(args.buffer, args.byteOffset, args.byteLength));
      else message.payload = args === undefined ? {} : args;
      let text;
      try { text = stringify(message); } catch (e) { reject(String(e)); return; }
      const entry = { ok: ok, resolve: resolve, reject: reject };
      pending.set(ok, entry);
      pending.set(err, entry);
      send(text);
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

std::string MessageChannel::page_script(std::string_view post) const
{
    std::string script = channel_script_template;
    // The key is hex text: it needs no escaping inside the quotes.
    for (auto [mark, value] : {std::pair<std::string_view, std::string_view>{"@KEY@", m_key}, {"@POST@", post}})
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
