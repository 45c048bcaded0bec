#include "framework/gtk/gtk_tray.h"

#include "framework/gtk/gobject_ptr.h"

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

namespace fw::gtk {

namespace {

// GtkStatusIcon is the toolkit's XEmbed tray icon; it is deprecated in favour of
// StatusNotifier hosts, which the XEmbed trays here do not speak.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

std::optional<MouseButton> button_of(guint button)
{
    switch (button) {
    case 1: return MouseButton::Left;
    case 2: return MouseButton::Middle;
    case 3: return MouseButton::Right;
    default: return std::nullopt;
    }
}

GObjectPtr<GdkPixbuf> pixbuf_of(Image const& image)
{
    GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
    GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                                                           static_cast<int>(image.width),
                                                           static_cast<int>(image.height),
                                                           static_cast<int>(image.width * 4)));
    g_bytes_unref(bytes);
    return pixbuf;
}

class GtkTray final : public NativeTray {
public:
    GtkTray(BackendDelegate& delegate, TrayOptions const& options)
        : m_delegate(delegate), m_id(options.id), m_menu_on_left(options.show_menu_on_left_click)
    {
        m_icon.reset(gtk_status_icon_new());
        if (options.icon) {
            if (auto pixbuf = pixbuf_of(*options.icon)) gtk_status_icon_set_from_pixbuf(m_icon.get(), pixbuf.get());
        }
        if (options.tooltip) gtk_status_icon_set_tooltip_text(m_icon.get(), options.tooltip->c_str());
        gtk_status_icon_set_title(m_icon.get(), options.tooltip.value_or(options.id).c_str());
        gtk_status_icon_set_name(m_icon.get(), options.id.c_str());

        if (!options.menu.empty()) {
            m_menu = GTK_MENU(gtk_menu_new());
            g_object_ref_sink(m_menu);
            m_item_ids.reserve(options.menu.size());
            for (auto const& item : options.menu) {
                m_item_ids.push_back(item.id());
                GtkWidget* widget = gtk_menu_item_new_with_label(item.text().c_str());
                gtk_widget_set_sensitive(widget, item.enabled());
                g_object_set_data(G_OBJECT(widget), "velmo-item", &m_item_ids.back());
                g_signal_connect(widget, "activate", G_CALLBACK(&GtkTray::on_item), this);
                gtk_menu_shell_append(GTK_MENU_SHELL(m_menu), widget);
            }
            gtk_widget_show_all(GTK_WIDGET(m_menu));
        }
        g_signal_connect(m_icon.get(), "button-press-event", G_CALLBACK(&GtkTray::on_button), this);
        g_signal_connect(m_icon.get(), "button-release-event", G_CALLBACK(&GtkTray::on_button), this);
        gtk_status_icon_set_visible(m_icon.get(), TRUE);
    }

    ~GtkTray() override
    {
        g_signal_handlers_disconnect_by_data(m_icon.get(), this);
        gtk_status_icon_set_visible(m_icon.get(), FALSE);
        if (m_menu) {
            gtk_widget_destroy(GTK_WIDGET(m_menu));
            g_object_unref(m_menu);
        }
    }

private:
    static void on_item(GtkMenuItem* widget, gpointer self)
    {
        auto* tray = static_cast<GtkTray*>(self);
        auto const* id = static_cast<std::string const*>(g_object_get_data(G_OBJECT(widget), "velmo-item"));
        if (id) tray->m_delegate.menu_event(tray->m_id, MenuEvent{*id});
    }

    static gboolean on_button(GtkStatusIcon* icon, GdkEventButton* event, gpointer self)
    {
        auto* tray = static_cast<GtkTray*>(self);
        auto button = button_of(event->button);
        if (!button) return TRUE;

        TrayIconEvent out;
        out.id = tray->m_id;
        out.position = {event->x_root, event->y_root};
        GdkRectangle area{};
        if (gtk_status_icon_get_geometry(icon, nullptr, &area, nullptr))
            out.rect = {{double(area.x), double(area.y)}, double(area.width), double(area.height)};

        switch (event->type) {
        case GDK_BUTTON_PRESS: out.kind = tray_event::Click{*button, MouseButtonState::Pressed}; break;
        case GDK_2BUTTON_PRESS: out.kind = tray_event::DoubleClick{*button}; break;
        case GDK_BUTTON_RELEASE: out.kind = tray_event::Click{*button, MouseButtonState::Released}; break;
        default: return TRUE;
        }
        tray->m_delegate.tray_icon_event(out);
        // Still alive here: handlers queue the exit, and a restart never returns.
        if (event->type == GDK_BUTTON_RELEASE && tray->m_menu &&
            (*button == MouseButton::Right || (*button == MouseButton::Left && tray->m_menu_on_left)))
            gtk_menu_popup_at_pointer(tray->m_menu, reinterpret_cast<GdkEvent*>(event));
        return TRUE;
    }

    BackendDelegate& m_delegate;
    std::string m_id;
    bool m_menu_on_left;
    GObjectPtr<GtkStatusIcon> m_icon;
    GtkMenu* m_menu = nullptr;
    std::vector<std::string> m_item_ids;  // reserved up front: items point into it
};

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace

Result<std::unique_ptr<NativeTray>> create_gtk_tray(BackendDelegate& delegate, TrayOptions const& options)
{
    return std::make_unique<GtkTray>(delegate, options);
}

}  // namespace fw::gtk
