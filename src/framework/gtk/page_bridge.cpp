#include "framework/gtk/page_bridge.h"

#include "framework/gtk/gobject_ptr.h"

#include <cstdio>
#include <memory>

namespace fw::gtk {

namespace {

constexpr char const* handler_name = "velmo";
constexpr char const* post_expression =
    "window.webkit.messageHandlers.velmo.postMessage.bind(window.webkit.messageHandlers.velmo)";

struct BridgeState {
    WebKitWebView* view;  // null once the view is destroyed
    BackendDelegate* delegate;
    std::string label;
    // Counts committed documents: an answer belongs to the document that made the call.
    std::uint64_t document = 0;
};

using StatePtr = std::shared_ptr<BridgeState>;

void run_in_page(std::weak_ptr<BridgeState> const& weak, std::uint64_t document, std::string const& script)
{
    auto state = weak.lock();
    if (!state || !state->view || state->document != document) return;
    webkit_web_view_evaluate_javascript(state->view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data)
{
    StatePtr const& state = *static_cast<StatePtr*>(data);
    if (!state->view) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) {
        std::fputs("velmo: dropped a page message: not a text\n", stderr);
        return;
    }
    std::unique_ptr<GBytes, decltype(&g_bytes_unref)> bytes(jsc_value_to_string_as_bytes(value), g_bytes_unref);
    gsize size = 0;
    auto const* text = static_cast<char const*>(g_bytes_get_data(bytes.get(), &size));
    // The origin is the web view's own idea of its page, never anything the page says.
    char const* uri = webkit_web_view_get_uri(state->view);
    std::weak_ptr<BridgeState> weak = state;
    std::uint64_t const document = state->document;
    state->delegate->page_message(
        PageMessage{state->label, state->label, uri ? uri : "", std::string_view(text ? text : "", size)},
        [weak, document](std::string script) { run_in_page(weak, document, script); });
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data)
{
    if (event == WEBKIT_LOAD_COMMITTED) ++(*static_cast<StatePtr*>(data))->document;
}

void on_destroy(GtkWidget*, gpointer data) { (*static_cast<StatePtr*>(data))->view = nullptr; }

// Each connection holds its own reference to the state, released with the connection.
template<typename Handler>
void connect(gpointer instance, char const* signal, Handler handler, StatePtr const& state)
{
    g_signal_connect_data(instance, signal, G_CALLBACK(handler), new StatePtr(state),
                          [](gpointer p, GClosure*) { delete static_cast<StatePtr*>(p); }, GConnectFlags{});
}

void add_script(WebKitUserContentManager* manager, std::string const& source)
{
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

}  // namespace

void attach_page_bridge(WebKitWebView* view, BackendDelegate& delegate, std::string const& window_label)
{
    auto state = std::make_shared<BridgeState>(BridgeState{view, &delegate, window_label});
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);

    connect(manager, "script-message-received::velmo", on_script_message, state);
    webkit_user_content_manager_register_script_message_handler(manager, handler_name);
    connect(view, "load-changed", on_load_changed, state);
    connect(view, "destroy", on_destroy, state);

    // Only the top frame gets the channel: a frame inside the page has no key.
    add_script(manager, delegate.channel_script(post_expression));
    for (auto const& source : delegate.page_scripts()) add_script(manager, source);
}

}  // namespace fw::gtk
