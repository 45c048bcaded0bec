#include "framework/gtk/gtk_window.h"

#include "framework/gtk/page_bridge.h"
#include "framework/gtk/signal.h"
#include "framework/gtk/startup_time.h"
#include "framework/access/loopback.h"
#include "framework/access/loopback_name.h"
#include "framework/base/paths.h"
#include "framework/console.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <fmt/format.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fw::gtk {

namespace {

#ifdef NDEBUG
constexpr bool debug_build = false;
#else
constexpr bool debug_build = true;
#endif

void serve_app_scheme(WebKitURISchemeRequest* request, gpointer user_data)
{
    auto* delegate = static_cast<BackendDelegate*>(user_data);
    char const* path = webkit_uri_scheme_request_get_path(request);
    auto bytes = delegate->serve_asset(path ? path : "/");
    if (!bytes) {
        GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found"));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    gsize const size = bytes->size();
    auto* data = static_cast<guint8*>(g_memdup2(bytes->data(), size));
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), g_free));
    webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(size), "text/html");
}

class WebWindow final : public NativeWindow {
public:
    WebWindow(ToplevelPtr window, WebKitWebView* view) : m_window(std::move(window)), m_view(view) {}

    Result<void> navigate(std::string const& url) override
    {
        webkit_web_view_load_uri(m_view, url.c_str());
        return {};
    }

    Result<void> replace_page(std::string const& url) override
    {
        // A plain load leaves the old page running until the new one commits; ending its
        // web process stops its timers and loads at once, and the load starts a new one.
        webkit_web_view_terminate_web_process(m_view);
        webkit_web_view_load_uri(m_view, url.c_str());
        return {};
    }

    Result<void> show() override
    {
        if (gtk_widget_get_visible(widget())) {
            // Left minimized, "open" would show nothing: restore it and bring it forward.
            if (!minimized()) return {};
            apply_activation_token();
            gtk_window_deiconify(window());
            gtk_window_present_with_time(window(), present_time(m_activation_token));
            return {};
        }
        apply_activation_token();
        gtk_widget_show(widget());
        return {};
    }

    Result<void> hide() override
    {
        // Only unmapped: the web view and its page live on.
        gtk_widget_hide(widget());
        return {};
    }

    Result<void> set_focus() override
    {
        std::optional<std::string> token = std::exchange(m_activation_token, std::nullopt);
        if (!gtk_widget_get_visible(widget()) || minimized() || gtk_window_is_active(window())) return {};
        if (token) gtk_window_set_startup_id(window(), token->c_str());
        gtk_window_present_with_time(window(), present_time(token));
        return {};
    }

    bool is_visible() const override { return gtk_widget_get_visible(widget()); }

    void set_activation_token(std::string const& token) override { m_activation_token = token; }

    std::string url() const override
    {
        char const* uri = webkit_web_view_get_uri(m_view);
        return uri ? uri : "";
    }

    Result<std::uintptr_t> native_handle() const override
    {
        // The GtkWindow itself, whatever GDK backend shows it; an owner is looked up
        // among the live toplevels by it, so a stale handle finds nothing.
        if (!gtk_widget_get_realized(widget())) return fail("the window has no native handle");
        return reinterpret_cast<std::uintptr_t>(window());
    }

private:
    GtkWidget* widget() const { return m_window.get(); }
    GtkWindow* window() const { return GTK_WINDOW(m_window.get()); }

    bool minimized() const
    {
        GdkWindow* gdk = gtk_widget_get_window(widget());
        return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
    }

    // The time of the user action behind the request: the event being handled (a tray
    // click), else the one the activation token carries. With neither (a second copy
    // started without startup notification) the server's current time: a request
    // stamped 0 or with an old time is refused by window managers that prevent focus
    // stealing, and the user did ask for the window.
    guint32 present_time(std::optional<std::string> const& token) const
    {
        if (guint32 event_time = gtk_get_current_event_time(); event_time != GDK_CURRENT_TIME) return event_time;
        if (token)
            if (auto time = startup_id_time(*token); time && *time != GDK_CURRENT_TIME) return *time;
        GdkWindow* gdk = gtk_widget_get_window(widget());
        if (gdk && GDK_IS_X11_WINDOW(gdk)) return gdk_x11_get_server_time(gdk);
        return GDK_CURRENT_TIME;
    }

    // The map of a hidden window is the first chance to hand the token to the
    // window manager; set_focus hands it over again with its present.
    void apply_activation_token()
    {
        if (m_activation_token) gtk_window_set_startup_id(window(), m_activation_token->c_str());
    }

    ToplevelPtr m_window;
    WebKitWebView* m_view;  // owned by m_window
    std::optional<std::string> m_activation_token;
};

// A navigation to a server of another user goes nowhere, with a line that says whose.
void refuse_navigation(WebKitPolicyDecision* decision, char const* uri, uid_t other_uid)
{
    // A page can ask for such navigations as often as it likes.
    static BoundedErrorLines refusals(page_line_limits, "navigations refused");
    refusals.write([&] { return fmt::format("velmo: refused {}: served by user {}\n", uri, other_uid); });
    webkit_policy_decision_ignore(decision);
}

// The view's cancellable for the name lookups its held navigations wait for.
constexpr char const* name_lookups_key = "velmo-name-lookups";

// The lookups end with the view: a navigation of a view that is gone is not answered
// from them.
void end_name_lookups_with(WebKitWebView* view)
{
    GCancellable* lookups = g_cancellable_new();
    g_object_set_data_full(G_OBJECT(view), name_lookups_key, lookups, g_object_unref);
    g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer cancellable) {
                         g_cancellable_cancel(G_CANCELLABLE(cancellable));
                     }),
                     lookups);
}

struct HeldNavigation {
    GObjectPtr<WebKitPolicyDecision> decision;
    std::string uri;
    std::uint16_t port = 0;
};

std::vector<posix::IpAddress> addresses_of(GList* found)
{
    std::vector<posix::IpAddress> out;
    for (GList* l = found; l; l = l->next) {
        auto* address = G_INET_ADDRESS(l->data);
        posix::IpAddress ip;
        ip.v6 = g_inet_address_get_family(address) == G_SOCKET_FAMILY_IPV6;
        std::size_t const size = g_inet_address_get_native_size(address);
        if (size != (ip.v6 ? 16u : 4u)) continue;
        std::memcpy(ip.bytes.data(), g_inet_address_to_bytes(address), size);
        out.push_back(ip);
    }
    return out;
}

void on_name_resolved(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<HeldNavigation> held(static_cast<HeldNavigation*>(data));
    WebKitPolicyDecision* decision = held->decision.get();
    GError* raw = nullptr;
    GList* found = g_resolver_lookup_by_name_finish(G_RESOLVER(source), result, &raw);
    GErrorPtr error(raw);
    // The view is gone. A decision let go undecided counts as used: it is ignored.
    if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return webkit_policy_decision_ignore(decision);
    // A name that does not resolve leads to no server: the web view's own lookup fails
    // too, and it shows its page for an address it cannot reach.
    if (error) return webkit_policy_decision_use(decision);
    auto const resolved = addresses_of(found);
    g_resolver_free_addresses(found);
    auto const check = check_resolved_loopback(resolved, held->port);
    if (check.server == LoopbackServer::OtherUser) return refuse_navigation(decision, held->uri.c_str(), check.other_uid);
    webkit_policy_decision_use(decision);
}

// A navigation to a host name is held while the name is looked up, by the resolver the
// web view uses, and answered from every address it names. True when it is held.
bool hold_until_resolved(WebKitWebView* view, WebKitPolicyDecision* decision, char const* uri)
{
    auto const name = host_name_to_resolve(uri);
    if (!name) return false;
    auto held = std::make_unique<HeldNavigation>();
    held->decision.reset(WEBKIT_POLICY_DECISION(g_object_ref(decision)));
    held->uri = uri;
    held->port = name->port;
    auto* lookups = static_cast<GCancellable*>(g_object_get_data(G_OBJECT(view), name_lookups_key));
    GObjectPtr<GResolver> resolver(g_resolver_get_default());
    g_resolver_lookup_by_name_async(resolver.get(), name->name.c_str(), lookups, on_name_resolved, held.release());
    return true;
}

// No loopback page from a server of another user: a link, a redirect or a script may
// lead anywhere, and the access table admits every loopback port. A host name counts by
// the addresses it resolves to. WebKit does not tell the top frame's decisions from a
// frame's, so frames are held to the same rule. Where nobody listens the web view shows
// its own page for an unreachable address; a server that comes later gets no grant
// unless it is this user's (the channel asks again before a command runs).
gboolean decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type)
{
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    char const* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && hold_until_resolved(view, decision, uri)) return TRUE;
    auto const check = check_loopback_address(uri ? uri : "");
    if (check.server != LoopbackServer::OtherUser) return FALSE;
    refuse_navigation(decision, uri, check.other_uid);
    return TRUE;
}

// The minimum belongs to the content: a size request on the web view, from which GTK
// works out the window's own minimum with what it draws around it. Geometry hints bound
// the whole toplevel instead: under client-side decorations (Wayland) the header bar and
// the shadow, which GDK takes off for the window geometry, would come out of the page.
void apply_min_size(GtkWidget* content, WindowSettings const& settings)
{
    // -1 leaves a side that is not given at the content's own request.
    if (settings.minWidth || settings.minHeight)
        gtk_widget_set_size_request(content, settings.minWidth ? static_cast<int>(*settings.minWidth) : -1,
                                    settings.minHeight ? static_cast<int>(*settings.minHeight) : -1);
}

std::optional<GdkGeometry> max_size_hints(WindowSettings const& settings)
{
    if (!settings.maxWidth && !settings.maxHeight) return std::nullopt;
    GdkGeometry geometry{};
    // -1 lets GTK use the content's own request for a side that is not given.
    geometry.max_width = settings.maxWidth ? static_cast<int>(*settings.maxWidth) : -1;
    geometry.max_height = settings.maxHeight ? static_cast<int>(*settings.maxHeight) : -1;
    return geometry;
}

void apply_size(GtkWindow* window, WindowSettings const& settings)
{
    gtk_window_set_default_size(window, static_cast<int>(settings.width), static_cast<int>(settings.height));
    if (auto max = max_size_hints(settings)) gtk_window_set_geometry_hints(window, nullptr, &*max, GDK_HINT_MAX_SIZE);
}

// GTK hands its hints to the window manager only when it maps the window; a window
// created hidden announces its limits from the start: the minimum GTK will ask for (its
// own request, decorations included) and the maximum of the settings.
void announce_size_hints(GtkWindow* window, GdkWindow* gdk, WindowSettings const& settings)
{
    auto max = max_size_hints(settings);
    if (!settings.minWidth && !settings.minHeight && !max) return;
    GtkRequisition min{};
    gtk_widget_get_preferred_size(GTK_WIDGET(window), &min, nullptr);
    GdkGeometry g = max.value_or(GdkGeometry{});
    g.min_width = min.width;
    g.min_height = min.height;
    int mask = GDK_HINT_MIN_SIZE;
    if (max) {
        if (g.max_width < 0) g.max_width = G_MAXSHORT;
        if (g.max_height < 0) g.max_height = G_MAXSHORT;
        mask |= GDK_HINT_MAX_SIZE;
    }
    gdk_window_set_geometry_hints(gdk, &g, static_cast<GdkWindowHints>(mask));
}

void apply_window_settings(GtkWindow* window, WindowSettings const& settings)
{
    gtk_window_set_title(window, settings.title.c_str());
    apply_size(window, settings);
    gtk_window_set_resizable(window, settings.resizable);
    gtk_window_set_deletable(window, settings.closable);
    gtk_window_set_decorated(window, settings.decorations);
    gtk_window_set_focus_on_map(window, settings.focus);
    gtk_window_set_accept_focus(window, settings.focusable);
    gtk_window_set_keep_above(window, settings.alwaysOnTop);
    gtk_window_set_keep_below(window, settings.alwaysOnBottom);
    gtk_window_set_skip_taskbar_hint(window, settings.skipTaskbar);
    if (settings.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    // Both take effect when the window is first mapped.
    if (settings.maximized) gtk_window_maximize(window);
    if (settings.fullscreen) gtk_window_fullscreen(window);
}

WebKitWebView* make_web_view(WebKitWebContext* context, WindowSettings const& settings)
{
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view),
                                                settings.devtools.value_or(debug_build));
    // Without a drop site the window advertises no drop target, so dragged files are
    // neither accepted nor opened as a page.
    if (!settings.dragDropEnabled) gtk_drag_dest_unset(GTK_WIDGET(view));
    return view;
}

// A web process that ended by itself (a crash, the memory limit) is reported as a window
// event, with the address its page had: WebKit empties the web view's own address then.
// The shell's own ending of a page (replace_page) is not: that loads the next page itself.
void report_web_process_end(WebKitWebView* view, BackendDelegate& delegate, std::string const& label)
{
    auto page = std::make_shared<std::string>();
    connect_signal<void(WebKitWebView*, GParamSpec*)>(view, "notify::uri", [page](WebKitWebView* web_view, GParamSpec*) {
        if (char const* uri = webkit_web_view_get_uri(web_view); uri && *uri) *page = uri;
    });
    connect_signal<void(WebKitWebView*, WebKitWebProcessTerminationReason)>(
        view, "web-process-terminated",
        [delegate = &delegate, label, page](WebKitWebView*, WebKitWebProcessTerminationReason reason) {
            if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
            using Ended = window_event::WebProcessTerminated;
            Ended ended{reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? Ended::Reason::ExceededMemoryLimit
                                                                           : Ended::Reason::Crashed,
                        *page};
            delegate->window_event(label, ended);
        });
}

std::string first_page_address(std::string const& start_url)
{
    if (start_url.find("://") != std::string::npos) return start_url;
    return std::string(asset_origin) + "/" + start_url;
}

}  // namespace

GObjectPtr<WebKitWebContext> make_web_context(BackendDelegate& delegate)
{
    // WebKit's website data and cache go into the application's own folders, not into
    // folders named after the program.
    PathResolver const paths(delegate.app_id(), {});
    auto data = paths.app_data_dir();
    auto cache = paths.app_cache_dir();
    GObjectPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
        "base-data-directory", data ? (*data / "webkit").c_str() : nullptr,
        "base-cache-directory", cache ? (*cache / "webkit").c_str() : nullptr, nullptr));
    GObjectPtr<WebKitWebContext> context(webkit_web_context_new_with_website_data_manager(manager.get()));
    webkit_web_context_register_uri_scheme(context.get(), "app", serve_app_scheme, &delegate, nullptr);
    register_bulk_scheme(context.get());
    return context;
}

Result<std::unique_ptr<NativeWindow>> create_gtk_window(WebKitWebContext* context, BackendDelegate& delegate,
                                                        WindowSettings const& settings, std::string const& start_url)
{
    ToplevelPtr window(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    apply_window_settings(GTK_WINDOW(window.get()), settings);

    WebKitWebView* view = make_web_view(context, settings);
    apply_min_size(GTK_WIDGET(view), settings);
    gtk_container_add(GTK_CONTAINER(window.get()), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    attach_page_bridge(view, delegate, settings.label);
    end_name_lookups_with(view);
    g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
    report_web_process_end(view, delegate, settings.label);

    connect_signal<gboolean(GtkWidget*, GdkEvent*)>(
        window.get(), "delete-event", [delegate = &delegate, label = settings.label](GtkWidget*, GdkEvent*) -> gboolean {
            bool prevented = false;
            prevented = delegate->window_event(label, CloseRequested(prevented));
            return prevented ? TRUE : FALSE;
        });

    webkit_web_view_load_uri(view, first_page_address(start_url).c_str());
    // Realized at once, so a hidden window has a native handle (dialogs need an owner).
    gtk_widget_realize(window.get());
    GdkWindow* gdk = gtk_widget_get_window(window.get());
    if (!gdk) return fail("the window could not be created");
    announce_size_hints(GTK_WINDOW(window.get()), gdk, settings);
    if (settings.visible) gtk_widget_show(window.get());
    return std::make_unique<WebWindow>(std::move(window), view);
}

}  // namespace fw::gtk
