#include "framework/gtk/backend.h"

#include "framework/gtk/file_manager.h"
#include "framework/gtk/gobject_ptr.h"
#include "framework/gtk/gtk_dialog.h"
#include "framework/gtk/gtk_tray.h"
#include "framework/gtk/gtk_window.h"
#include "framework/gtk/page_bridge.h"
#include "framework/gtk/pixbuf.h"
#include "framework/gtk/signal.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdlib>
#include <string>

namespace fw::gtk {

namespace {

// Where a wake lands. Shared with the idle callbacks still queued, so that one that runs
// after the backend has gone finds no delegate instead of a dangling backend. Read and
// written on the main thread only.
struct WakeTarget {
    BackendDelegate* delegate = nullptr;
};

std::string display_error()
{
    char const* name = gdk_get_display_arg_name();
    if (!name) name = std::getenv("DISPLAY");
    if (!name || !*name) return "cannot open display: no display is set";
    return std::string("cannot open display: ") + name;
}

class GtkBackend final : public Backend {
public:
    explicit GtkBackend(BackendOptions options) : m_options(options) {}
    ~GtkBackend() override { m_target->delegate = nullptr; }

    Result<void> start(BackendDelegate& delegate) override
    {
        int argc = 0;
        char** argv = nullptr;
        // One name for the program, its windows' X class and Wayland app id and its desktop
        // entry, so that desktops match the windows with the entry and its icon.
        g_set_prgname(delegate.app_id().c_str());
        if (!gtk_init_check(&argc, &argv)) return fail(display_error());
        // After the toolkit's start, which would derive a capitalised class.
        gdk_set_program_class(delegate.app_id().c_str());
        set_window_icons(delegate.app_icons());
        m_delegate = &delegate;
        m_target->delegate = &delegate;
        m_context = make_web_context(delegate);
        if (m_options.bulk_attachment_limit) limit_bulk_attachments(m_context.get(), m_options.bulk_attachment_limit);
        // Ended from outside (kill, Ctrl+C, the session closing): quit as the tray's
        // item does, so the sidecar is stopped first.
        for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, &GtkBackend::on_quit_signal, this);
        return {};
    }

    Result<std::unique_ptr<NativeWindow>> create_window(WindowSettings const& settings,
                                                        std::string const& start_url) override
    {
        return create_gtk_window(m_context.get(), *m_delegate, settings, start_url);
    }

    void run_loop() override { gtk_main(); }
    void stop_loop() override { gtk_main_quit(); }

    void wake() override
    {
        // An idle source, never a direct call: a task posted on the main thread waits for
        // the loop (an exit request is queued even there). Before start() the source
        // finds no delegate; the framework wakes again once the loop can run.
        run_when_idle([target = m_target] {
            if (target->delegate) target->delegate->dispatch_posted();
        });
    }

    void show_file_dialog(FileDialogRequest const& request, FileDialogDone done) override
    {
        show_native_file_dialog(request, std::move(done));
    }

    Result<void> show_item_in_folder(std::string const& path) override { return gtk::show_item_in_folder(path); }

    Result<std::unique_ptr<NativeTray>> create_tray(TrayOptions const& options) override
    {
        return create_gtk_tray(*m_delegate, options);
    }

    void cleanup() override
    {
        for (GList* l = gtk_window_list_toplevels(); l; l = g_list_delete_link(l, l)) gtk_widget_hide(GTK_WIDGET(l->data));
        // The end may wait a while yet (a save being finished) without turning the loop:
        // the windows and the tray icon leave the screen now.
        if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
    }

private:
    // Every window carries the application's icon at each of its sizes.
    static void set_window_icons(std::span<Image const> icons)
    {
        std::vector<GObjectPtr<GdkPixbuf>> pixbufs;
        GList* list = nullptr;
        for (auto const& icon : icons) {
            if (auto pixbuf = pixbuf_of(icon)) {
                list = g_list_append(list, pixbuf.get());
                pixbufs.push_back(std::move(pixbuf));
            }
        }
        if (list) gtk_window_set_default_icon_list(list);
        g_list_free(list);
    }

    static gboolean on_quit_signal(gpointer self)
    {
        if (auto* delegate = static_cast<GtkBackend*>(self)->m_delegate) delegate->quit_requested();
        return G_SOURCE_CONTINUE;
    }

    BackendDelegate* m_delegate = nullptr;
    std::shared_ptr<WakeTarget> m_target = std::make_shared<WakeTarget>();
    BackendOptions m_options;
    GObjectPtr<WebKitWebContext> m_context;
};

}  // namespace

std::unique_ptr<Backend> make_backend(BackendOptions options) { return std::make_unique<GtkBackend>(options); }

}  // namespace fw::gtk
