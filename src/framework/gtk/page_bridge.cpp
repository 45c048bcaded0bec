#include "framework/gtk/page_bridge.h"

#include "framework/gtk/gobject_ptr.h"

#include "framework/ipc/message_channel.h"
#include "framework/ipc/message_reader.h"

#include <fmt/format.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

namespace fw::gtk {

namespace {

constexpr char const* handler_name = "velmo";
constexpr char const* post_expression =
    "window.webkit.messageHandlers.velmo.postMessage.bind(window.webkit.messageHandlers.velmo)";
constexpr char const* bulk_scheme = "velmo-ipc";
constexpr char const* bulk_url = "velmo-ipc://localhost/invoke";
// Where a web view's bridge is found from a request of the bulk scheme.
constexpr char const* bridge_key = "velmo-bridge";
// Where a context's bulk scheme state is found.
constexpr char const* bulk_scheme_key = "velmo-bulk-scheme";
// The bytes beside a message: a 256 MiB export with room to spare.
constexpr std::size_t max_attachment = 512 * 1024 * 1024;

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

PageReply reply_to(StatePtr const& state)
{
    std::weak_ptr<BridgeState> weak = state;
    std::uint64_t const document = state->document;
    return [weak, document](std::string script) { run_in_page(weak, document, script); };
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data)
{
    StatePtr const& state = *static_cast<StatePtr*>(data);
    if (!state->view) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) {
        log_dropped_message("not a text");
        return;
    }
    std::unique_ptr<GBytes, decltype(&g_bytes_unref)> bytes(jsc_value_to_string_as_bytes(value), g_bytes_unref);
    gsize size = 0;
    auto const* text = static_cast<char const*>(g_bytes_get_data(bytes.get(), &size));
    // The origin is the web view's own idea of its page, never anything the page says.
    char const* uri = webkit_web_view_get_uri(state->view);
    state->delegate->page_message(
        PageMessage{state->label, state->label, uri ? uri : "", std::string_view(text ? text : "", size)},
        reply_to(state));
}

// The bulk scheme's own state, one per web context: a POST is read only once the one
// before it is done, so the pages' big calls cost the bytes of one call at a time.
struct BulkScheme {
    std::deque<GObjectPtr<WebKitURISchemeRequest>> waiting;
    bool reading = false;
    std::size_t attachment_limit = max_attachment;
};

using BulkSchemePtr = std::shared_ptr<BulkScheme>;

// One POST of the bulk scheme, read in chunks without blocking the loop: the text up to
// the first NUL, then the bytes beside it.
struct BulkRead {
    BulkSchemePtr scheme;
    GObjectPtr<WebKitURISchemeRequest> request;
    GObjectPtr<GInputStream> body;
    std::string text;
    bool text_done = false;
    std::vector<std::uint8_t> attachment;
    std::array<std::uint8_t, 256 * 1024> chunk;
};

// Every answer but 204 carries its reason as text, which the page script rejects the call with.
void answer_bulk(WebKitURISchemeRequest* request, guint status, std::string_view reason = {})
{
    GObjectPtr<GInputStream> text(
        g_memory_input_stream_new_from_data(g_memdup2(reason.data(), reason.size()), static_cast<gssize>(reason.size()), g_free));
    GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(text.get(), static_cast<gint64>(reason.size())));
    webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), "text/plain; charset=utf-8");
    // The page's own origin is another: the answer itself goes into the page as a script.
    // The key header makes the POST non-simple; WebKit 2.50 hands custom schemes no
    // preflight, but were it to ask, this answer lets the POST follow.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST");
    soup_message_headers_append(headers, "Access-Control-Allow-Headers", bulk_key_header);
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

std::string too_large(std::size_t limit) { return fmt::format("invalid message: larger than {} bytes", limit); }

StatePtr bridge_of(WebKitURISchemeRequest* request)
{
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    auto* holder = view ? static_cast<StatePtr*>(g_object_get_data(G_OBJECT(view), bridge_key)) : nullptr;
    if (!holder || !(*holder)->view) return nullptr;
    return *holder;
}

void read_next(BulkSchemePtr const& scheme);

// A read is over, whatever its end: the next waiting request is read.
void end_read(std::unique_ptr<BulkRead> read, guint status, std::string_view reason = {})
{
    answer_bulk(read->request.get(), status, reason);
    BulkSchemePtr const scheme = std::move(read->scheme);
    read.reset();  // its bytes go before the next call's come in
    scheme->reading = false;
    read_next(scheme);
}

void bulk_read_done(std::unique_ptr<BulkRead> read)
{
    StatePtr const state = bridge_of(read->request.get());
    if (!state) return end_read(std::move(read), SOUP_STATUS_BAD_REQUEST, "invalid message: the page is gone");
    if (!read->text_done) return end_read(std::move(read), SOUP_STATUS_BAD_REQUEST, "invalid message: no NUL after the text");
    char const* uri = webkit_web_view_get_uri(state->view);
    PageMessage message{state->label, state->label, uri ? uri : "", read->text};
    message.attachment = &read->attachment;
    state->delegate->page_message(message, reply_to(state));
    end_read(std::move(read), SOUP_STATUS_NO_CONTENT);
}

void read_bulk_chunk(std::unique_ptr<BulkRead> read);

void on_bulk_chunk(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<BulkRead> read(static_cast<BulkRead*>(data));
    GError* error = nullptr;
    gssize const n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
    GErrorPtr owned(error);
    if (n < 0) return end_read(std::move(read), SOUP_STATUS_BAD_REQUEST, std::string("invalid message: ") + owned->message);
    if (n == 0) return bulk_read_done(std::move(read));
    auto const* bytes = read->chunk.data();
    std::size_t size = static_cast<std::size_t>(n);
    if (!read->text_done) {
        auto const* nul = static_cast<std::uint8_t const*>(std::memchr(bytes, 0, size));
        std::size_t const text_part = nul ? static_cast<std::size_t>(nul - bytes) : size;
        read->text.append(reinterpret_cast<char const*>(bytes), text_part);
        if (nul) {
            read->text_done = true;
            bytes += text_part + 1;
            size -= text_part + 1;
        } else {
            size = 0;
        }
    }
    // Past the limits the call gets the text road's answer to a message too large.
    if (read->text.size() > max_message_size)
        return end_read(std::move(read), SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, too_large(max_message_size));
    if (read->attachment.size() + size > read->scheme->attachment_limit) {
        std::size_t const limit = read->scheme->attachment_limit;
        return end_read(std::move(read), SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, too_large(limit));
    }
    read->attachment.insert(read->attachment.end(), bytes, bytes + size);
    read_bulk_chunk(std::move(read));
}

void read_bulk_chunk(std::unique_ptr<BulkRead> read)
{
    GInputStream* body = read->body.get();
    void* buffer = read->chunk.data();
    std::size_t const size = read->chunk.size();
    g_input_stream_read_async(body, buffer, size, G_PRIORITY_DEFAULT, nullptr, on_bulk_chunk, read.release());
}

// The first waiting request's body is opened only now, when no other is read.
void read_next(BulkSchemePtr const& scheme)
{
    while (!scheme->reading && !scheme->waiting.empty()) {
        GObjectPtr<WebKitURISchemeRequest> request = std::move(scheme->waiting.front());
        scheme->waiting.pop_front();
        if (!bridge_of(request.get())) {
            answer_bulk(request.get(), SOUP_STATUS_BAD_REQUEST, "invalid message: the page is gone");
            continue;
        }
        GObjectPtr<GInputStream> body(webkit_uri_scheme_request_get_http_body(request.get()));
        if (!body) {
            answer_bulk(request.get(), SOUP_STATUS_BAD_REQUEST, "invalid message: no body");
            continue;
        }
        auto read = std::make_unique<BulkRead>();
        read->scheme = scheme;
        read->request = std::move(request);
        read->body = std::move(body);
        // The length the page declared, so the bytes are not copied as the buffer grows.
        if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(read->request.get())) {
            goffset const length = soup_message_headers_get_content_length(headers);
            if (length > 0)
                read->attachment.reserve(std::min<std::size_t>(static_cast<std::size_t>(length), scheme->attachment_limit));
        }
        scheme->reading = true;
        read_bulk_chunk(std::move(read));
    }
}

// Whether the request carries this run's invocation key in its key header. Read from
// the headers alone: a request without it never has its body opened.
bool carries_key(WebKitURISchemeRequest* request, StatePtr const& state)
{
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    char const* value = headers ? soup_message_headers_get_one(headers, bulk_key_header) : nullptr;
    return value && state->delegate->is_invocation_key(value);
}

void serve_bulk_scheme(WebKitURISchemeRequest* request, gpointer data)
{
    auto const& scheme = *static_cast<BulkSchemePtr*>(data);
    // Everything before the queue is answered at once and costs nothing more: no frame
    // without the key gets a body read, a buffer or a place in line.
    StatePtr const state = bridge_of(request);
    if (!state) return answer_bulk(request, SOUP_STATUS_BAD_REQUEST, "invalid message: no page");
    char const* method = webkit_uri_scheme_request_get_http_method(request);
    if (g_strcmp0(method, "OPTIONS") == 0) return answer_bulk(request, SOUP_STATUS_NO_CONTENT);
    if (g_strcmp0(method, "POST") != 0)
        return answer_bulk(request, SOUP_STATUS_METHOD_NOT_ALLOWED, "invalid message: not a POST");
    if (!carries_key(request, state)) return answer_bulk(request, SOUP_STATUS_FORBIDDEN, "invalid message: no invocation key");
    scheme->waiting.emplace_back(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
    read_next(scheme);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    if (event != WEBKIT_LOAD_COMMITTED) return;
    StatePtr const& state = *static_cast<StatePtr*>(data);
    ++state->document;
    char const* uri = webkit_web_view_get_uri(view);
    state->delegate->page_committed(state->label, uri ? uri : "");
}

// Every load of the page's, scripts and frames included: which server it reaches is the
// framework's to weigh.
void on_resource_load_started(WebKitWebView* view, WebKitWebResource*, WebKitURIRequest* request, gpointer data)
{
    StatePtr const& state = *static_cast<StatePtr*>(data);
    char const* page = webkit_web_view_get_uri(view);
    char const* resource = webkit_uri_request_get_uri(request);
    state->delegate->page_load_started(state->label, page ? page : "", resource ? resource : "");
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

void register_bulk_scheme(WebKitWebContext* context)
{
    // The context owns the scheme's state; a read still under way holds it too.
    auto scheme = std::make_unique<BulkSchemePtr>(std::make_shared<BulkScheme>());
    g_object_set_data(G_OBJECT(context), bulk_scheme_key, scheme->get());
    webkit_web_context_register_uri_scheme(context, bulk_scheme, serve_bulk_scheme, scheme.release(),
                                           [](gpointer p) { std::unique_ptr<BulkSchemePtr> owned(static_cast<BulkSchemePtr*>(p)); });
    // Pages of any origin may post to it: only a request with the key has its body read,
    // and what the call may do is the channel's to decide.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(context),
                                                                bulk_scheme);
}

void limit_bulk_attachments(WebKitWebContext* context, std::size_t limit)
{
    if (auto* scheme = static_cast<BulkScheme*>(g_object_get_data(G_OBJECT(context), bulk_scheme_key)))
        scheme->attachment_limit = limit;
}

void attach_page_bridge(WebKitWebView* view, BackendDelegate& delegate, std::string const& window_label)
{
    auto state = std::make_shared<BridgeState>(BridgeState{view, &delegate, window_label});
    g_object_set_data_full(G_OBJECT(view), bridge_key, std::make_unique<StatePtr>(state).release(),
                           [](gpointer p) { std::unique_ptr<StatePtr> owned(static_cast<StatePtr*>(p)); });
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);

    connect(manager, "script-message-received::velmo", on_script_message, state);
    webkit_user_content_manager_register_script_message_handler(manager, handler_name);
    connect(view, "load-changed", on_load_changed, state);
    connect(view, "resource-load-started", on_resource_load_started, state);
    connect(view, "destroy", on_destroy, state);

    // Only the top frame gets the channel: a frame inside the page has no key.
    add_script(manager, delegate.channel_script(post_expression, bulk_url));
    for (auto const& source : delegate.page_scripts()) add_script(manager, source);
}

}  // namespace fw::gtk
