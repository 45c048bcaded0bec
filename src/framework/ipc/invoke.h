#pragma once
// One page call as the message channel hands it to a command: the message, the
// one-shot answer back to the page and the access entries that admitted it.

#include "framework/access/acl.h"
#include "framework/app.h"
#include "framework/base/error.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace fw {

// The calling web view: its label, the label of the window that hosts it, the app.
struct WebviewRef {
    std::string label;
    std::string window_label;
    AppHandle app;
};

// Arguments: a JSON value (normally an object keyed by argument name) or raw bytes.
using InvokeBody = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

struct InvokeMessage {
    WebviewRef webview;
    std::string command;
    InvokeBody payload;
    std::map<std::string, std::string> headers;
};

// Delivers the answer to the page at most once; copies share the once. Any thread.
class InvokeResolver {
public:
    // Called with (true, success JSON) or (false, error JSON).
    using Deliver = std::function<void(bool ok, nlohmann::json value)>;

    InvokeResolver(std::string command, std::uint32_t success_callback, std::uint32_t error_callback,
                   Deliver deliver);

    void resolve(nlohmann::json value) const { answer(true, std::move(value)); }
    void reject(nlohmann::json error) const { answer(false, std::move(error)); }
    // A success value, or an error value whose text becomes a JSON string.
    void respond(Result<nlohmann::json> result) const;

    std::string const& command() const { return m_state->command; }
    std::uint32_t success_callback() const { return m_state->success_callback; }
    std::uint32_t error_callback() const { return m_state->error_callback; }
    bool answered() const;

private:
    struct State {
        State(std::string c, std::uint32_t ok, std::uint32_t err, Deliver d)
            : command(std::move(c)), success_callback(ok), error_callback(err), deliver(std::move(d))
        {
        }
        std::string command;
        std::uint32_t success_callback;
        std::uint32_t error_callback;
        Deliver deliver;
        std::atomic<bool> answered{false};
    };
    void answer(bool ok, nlohmann::json value) const;

    std::shared_ptr<State> m_state;
};

struct Invoke {
    InvokeMessage message;
    InvokeResolver resolver;
    std::optional<std::vector<ResolvedCommand>> acl;
};

// The application's command handler: true when it took the call (answered, or handed
// to a task that will answer it). Main thread.
using InvokeHandler = std::function<bool(Invoke)>;

// Argument taking, with the framework's error texts
// ("invalid args `{key}` for command `{command}`: {detail}").
Result<std::string> arg_string(InvokeMessage const& message, std::string_view key);
// The byte array is moved out of the message.
Result<std::vector<std::uint8_t>> arg_bytes(InvokeMessage& message, std::string_view key);

}  // namespace fw
