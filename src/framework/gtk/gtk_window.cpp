#include "framework/gtk/gtk_window.h"

#include "framework/gtk/page_bridge.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstring>
#include <string>

namespace fw::gtk {

namespace {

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
    WebWindow(GtkWidget* window, WebKitWebView* view) : m_window(window), m_view(view) {}
    ~WebWindow() override { gtk_widget_destroy(m_window); }

    Result<void> navigate(std::string const& url) override
    {
        webkit_web_view_load_uri(m_view, url.c_str());
        return {};
    }

    Result<void> show() override
    {
        if (!gtk_widget_get_visible(m_window)) gtk_widget_show_all(m_window);
        return {};
    }

    Result<void> hide() override
    {
        gtk_widget_hide(m_window);
        return {};
    }

    Result<void> set_focus() override
    {
        if (!gtk_widget_get_visible(m_window) || minimized() || gtk_window_is_active(GTK_WINDOW(m_window))) return {};
        gtk_window_present_with_time(GTK_WINDOW(m_window), gtk_get_current_event_time());
        return {};
    }

    bool is_visible() const override { return gtk_widget_get_visible(m_window); }

    void set_activation_token(std::string const& token) override
    {
        gtk_window_set_startup_id(GTK_WINDOW(m_window), token.c_str());
    }

    std::string url() const override
    {
        char const* uri = webkit_web_view_get_uri(m_view);
        return uri ? uri : "";
    }

    Result<std::uintptr_t> native_handle() const override
    {
        GdkWindow* gdk = gtk_widget_get_window(m_window);
        if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return fail("the window has no native handle");
        return static_cast<std::uintptr_t>(gdk_x11_window_get_xid(gdk));
    }

private:
    bool minimized() const
    {
        GdkWindow* gdk = gtk_widget_get_window(m_window);
        return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
    }

    GtkWidget* m_window;
    WebKitWebView* m_view;
};

struct CloseContext {
    BackendDelegate* delegate;
    std::string label;
};

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer user_data)
{
    auto* ctx = static_cast<CloseContext*>(user_data);
    bool prevented = false;
    prevented = ctx->delegate->window_event(ctx->label, CloseRequested(prevented));
    return prevented ? TRUE : FALSE;
}

}  // namespace

GObjectPtr<WebKitWebContext> make_web_context(BackendDelegate& delegate)
{
    GObjectPtr<WebKitWebContext> context(webkit_web_context_new());
    webkit_web_context_register_uri_scheme(context.get(), "app", serve_app_scheme, &delegate, nullptr);
    return context;
}

Result<std::unique_ptr<NativeWindow>> create_gtk_window(WebKitWebContext* context, BackendDelegate& delegate,
                                                        WindowSettings const& settings, std::string const& start_url)
{
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), settings.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(settings.width), static_cast<int>(settings.height));
    gtk_window_set_resizable(GTK_WINDOW(window), settings.resizable);
    if (settings.minWidth || settings.minHeight) {
        GdkGeometry geometry{};
        geometry.min_width = static_cast<int>(settings.minWidth.value_or(0));
        geometry.min_height = static_cast<int>(settings.minHeight.value_or(0));
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }

    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    attach_page_bridge(view, delegate, settings.label);

    auto* close = new CloseContext{&delegate, settings.label};
    g_signal_connect_data(window, "delete-event", G_CALLBACK(on_delete_event), close,
                          [](gpointer data, GClosure*) { delete static_cast<CloseContext*>(data); },
                          GConnectFlags{});

    std::string url = start_url;
    if (url.find("://") == std::string::npos) url = std::string(asset_origin) + "/" + url;
    webkit_web_view_load_uri(view, url.c_str());
    gtk_widget_realize(window);
    if (settings.visible) gtk_widget_show_all(window);
    return std::make_unique<WebWindow>(window, view);
}

}  // namespace fw::gtk
