#include "framework/ipc/message_channel.h"

#include "framework/console.h"
#include "framework/ipc/channel_host.h"
#include "framework/ipc/invoke.h"
#include "framework/ipc/message_reader.h"
#include "framework/plugin.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <sys/random.h>

#include <expected>
#include <limits>
#include <optional>
#include <random>

namespace fw {

namespace {

using nlohmann::json;

std::string random_key()
{
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t const n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got < sizeof bytes) {
        std::random_device device;
        for (auto& b : bytes) b = static_cast<unsigned char>(device());
    }
    std::string key;
    for (unsigned char b : bytes) key += fmt::format("{:02x}", b);
    return key;
}

bool same_key(std::string_view a, std::string_view b)
{
    // Constant time for equal lengths: the comparison tells nothing about a near miss.
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// "plugin:<name>|<command>": the plug-in name up to the first "|", the command up to the next.
struct PluginKey {
    std::string_view plugin;
    std::string_view command;
};

std::optional<PluginKey> plugin_key(std::string_view key)
{
    constexpr std::string_view prefix = "plugin:";
    if (!key.starts_with(prefix)) return std::nullopt;
    key.remove_prefix(prefix.size());
    auto const bar = key.find('|');
    if (bar == std::string_view::npos) return PluginKey{key, {}};
    std::string_view command = key.substr(bar + 1);
    command = command.substr(0, command.find('|'));
    return PluginKey{key.substr(0, bar), command};
}

// Answers go into the page on the main thread; from elsewhere they are posted there.
InvokeResolver::Deliver deliver_to(std::weak_ptr<ChannelHost> host, Callbacks callbacks, PageReply reply)
{
    return [host = std::move(host), callbacks, reply = std::move(reply)](bool ok, json value) {
        std::string script =
            answer_script(ok ? callbacks.success : callbacks.error, value.dump(-1, ' ', true, json::error_handler_t::replace));
        auto live = host.lock();
        if (!live) return;
        if (live->on_main_thread()) reply(std::move(script));
        else live->post_to_main([reply, script = std::move(script)] { reply(script); });
    };
}

// A plug-in key to its plug-in, any other key to the application's handler; a call that
// nothing takes is answered "not found" (a second answer to a taken call goes nowhere).
// A loopback page whose server is not this user's (any more), or whose document has seen
// another user's, is refused as the authority refuses; asked only where a command is
// about to run, as it costs a kernel query.
void dispatch(ChannelHost& host, std::string_view page_url, std::optional<PluginKey> const& plugin, Invoke invoke)
{
    InvokeResolver const resolver = invoke.resolver;
    // Asked before the call is handed on.
    std::string_view const view = invoke.message.webview.label;
    auto const refuse = [&] { resolver.reject(fmt::format("Command {} not allowed by ACL", invoke.message.command)); };
    if (plugin) {
        bool taken = false;
        if (Plugin* p = host.find_plugin(plugin->plugin)) {
            if (!host.page_server_is_ours(view, page_url)) return refuse();
            taken = p->on_command(plugin->command, invoke);
        }
        if (!taken) resolver.reject(fmt::format("Command {} not found", plugin->command));
        return;
    }
    std::string const command = invoke.message.command;
    bool const has_handler = host.has_invoke_handler();
    if (has_handler && !host.page_server_is_ours(view, page_url)) return refuse();
    if (!has_handler || !host.run_invoke_handler(std::move(invoke)))
        resolver.reject(fmt::format("Command {} not found", command));
}

}  // namespace

BoundedErrorLines& dropped_message_lines()
{
    static BoundedErrorLines lines(page_line_limits, "page messages dropped");
    return lines;
}

void log_dropped_message(std::string_view what)
{
    dropped_message_lines().write([what] { return fmt::format("velmo: dropped a page message: {}\n", what); });
}

MessageChannel::MessageChannel(OriginRules rules) : m_rules(std::move(rules)), m_key(random_key()) {}

bool MessageChannel::is_key(std::string_view text) const { return same_key(text, m_key); }

PageOrigin const* MessageChannel::origin_of(std::string_view page_url)
{
    if (page_url != m_last_page || m_last_page.empty()) {
        auto url = parse_url(page_url);
        if (!url) return nullptr;
        m_last_page = page_url;
        m_last_url = std::move(*url);
        m_last_origin = decide_origin(m_last_url, m_rules);
    }
    return &m_last_origin;
}

void MessageChannel::receive(ChannelHost& host, PageMessage const& message, PageReply reply)
{
    // What the authority said of the command of the head last checked. The reader checks the
    // head again whenever it finds members that change it, so this is the call's own.
    std::optional<CallCheck> admitted;
    // The origin, from the web view's own address, and the authority: the verdict, or the answer.
    auto authorize = [this, &host, &message](std::string_view command) -> std::expected<CallCheck, std::string> {
        PageOrigin const* origin = origin_of(message.page_url);
        if (!origin) return std::unexpected("invalid message: the page address is not a URL");
        CallCheck verdict = host.check_call(command, message.window_label, message.webview_label, *origin);
        // Plug-in keys, the application's own keys under its manifest, and every remote call
        // need an entry that admits them. This channel has no internal command that would be
        // exempt.
        if (!verdict.acl && (plugin_key(command) || verdict.has_app_manifest || origin->kind == PageOrigin::Kind::Remote))
            return std::unexpected(fmt::format("Command {} not allowed by ACL", command));
        return verdict;
    };

    // Decided on the message's head, before anything of the payload is built: a page that
    // may not make the call costs no tree, whatever its payload holds.
    // 1. The invocation key and the document: every frame of a page can post here, and only
    //    the page script has the key. A call without it gets no answer; nor does a call from a
    //    document the web view no longer shows (one that is leaving, or already gone). The
    //    expected key is never written anywhere.
    // 2. The origin and the authority, for the command the head names; refused, the call is
    //    answered through the head's callbacks. A head without a command is left to the form.
    auto check = [&](PageHead const& head) -> std::optional<FormError> {
        admitted.reset();
        auto command = [&head] { return printable(head.command.value_or(std::string_view()), 64); };
        auto drop = [](std::string text) { return FormError{std::nullopt, std::move(text)}; };
        if (!head.key) return drop(fmt::format("a call of `{}` without an invocation key", command()));
        if (!same_key(*head.key, m_key))
            return drop(fmt::format("a call of `{}` with the invocation key `{}`, which is not this run's", command(),
                                    printable(*head.key, 64)));
        if (head.page && *head.page != message.page_url && origin_of(message.page_url)) {
            auto sender = parse_url(*head.page);
            if (!sender || !same_origin(*sender, m_last_url))
                return drop(fmt::format("a call of `{}` from a document that is no longer shown", command()));
        }
        if (!head.command) return std::nullopt;
        auto allowed = authorize(*head.command);
        if (!allowed) return FormError{head.callbacks, std::move(allowed.error())};
        admitted = std::move(*allowed);
        return std::nullopt;
    };
    // 3. The message's form, payload and all.
    auto call = read_page_call(message.body, check, m_max_size);
    if (call) {
        if (auto attached = attach_bytes(*call, message.attachment); !attached) call = std::unexpected(attached.error());
    }
    if (!call) {
        if (!call.error().callbacks) return log_dropped_message(printable(call.error().text, 200));
        InvokeResolver(std::string(), 0, 0, deliver_to(host.weak_host(), *call.error().callbacks, std::move(reply)))
            .reject(call.error().text);
        return;
    }
    InvokeResolver resolver(call->command, call->callbacks.success, call->callbacks.error,
                            deliver_to(host.weak_host(), call->callbacks, std::move(reply)));
    // Every call read has a command, so its head was decided above; this only keeps the
    // verdict from ever being skipped.
    if (!admitted) {
        auto allowed = authorize(call->command);
        if (!allowed) return resolver.reject(allowed.error());
        admitted = std::move(*allowed);
    }

    // 4. Dispatch.
    dispatch(host, message.page_url, plugin_key(call->command),
             Invoke{InvokeMessage{WebviewRef{std::string(message.webview_label), std::string(message.window_label),
                                             host.app_handle()},
                                  call->command, std::move(call->payload), {}},
                    resolver, std::move(admitted->acl)});
}

}  // namespace fw
