#include "framework/gtk/backend.h"

#include "framework/gtk/gobject_ptr.h"
#include "framework/gtk/gtk_tray.h"
#include "framework/gtk/gtk_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>

namespace fw::gtk {

namespace {

class GtkBackend final : public Backend {
public:
    ~GtkBackend() override = default;

    Result<void> start(BackendDelegate& delegate) override
    {
        m_delegate = &delegate;
        int argc = 0;
        char** argv = nullptr;
        if (!gtk_init_check(&argc, &argv)) return fail("cannot open the display");
        m_context = make_web_context(delegate);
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
        // An idle source, never a direct call: a task posted on the main thread must
        // wait for the loop (an exit request is queued even there).
        g_idle_add_full(G_PRIORITY_DEFAULT, &GtkBackend::on_wake, this, nullptr);
    }

    Result<std::unique_ptr<NativeTray>> create_tray(TraySpec const& spec) override
    {
        return create_gtk_tray(*m_delegate, spec);
    }

    void cleanup() override
    {
        for (GList* l = gtk_window_list_toplevels(); l; l = g_list_delete_link(l, l)) gtk_widget_hide(GTK_WIDGET(l->data));
    }

private:
    static gboolean on_wake(gpointer self)
    {
        auto* backend = static_cast<GtkBackend*>(self);
        if (backend->m_delegate) backend->m_delegate->dispatch_posted();
        return G_SOURCE_REMOVE;
    }

    BackendDelegate* m_delegate = nullptr;
    GObjectPtr<WebKitWebContext> m_context;
};

}  // namespace

std::unique_ptr<Backend> make_backend() { return std::make_unique<GtkBackend>(); }

}  // namespace fw::gtk
