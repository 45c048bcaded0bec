#include "framework/gtk/gtk_tray.h"

#include "framework/gtk/gobject_ptr.h"
#include "framework/gtk/pixbuf.h"
#include "framework/gtk/session_bus.h"
#include "framework/gtk/status_notifier.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace fw::gtk {

namespace {

// GtkStatusIcon is the toolkit's XEmbed tray icon; it is deprecated in favour of
// StatusNotifier hosts, and is used only where no such host runs.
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

// The tray menu as a GtkMenu: the XEmbed icon pops it up, and so does a StatusNotifier
// host that asks for a context menu instead of drawing the exported one.
class TrayMenu {
public:
    TrayMenu(BackendDelegate& delegate, std::string tray_id, std::vector<MenuItem> const& items)
        : m_delegate(delegate), m_tray_id(std::move(tray_id))
    {
        if (items.empty()) return;
        m_menu = GTK_MENU(gtk_menu_new());
        g_object_ref_sink(m_menu);
        m_item_ids.reserve(items.size());
        for (auto const& item : items) {
            m_item_ids.push_back(item.id());
            GtkWidget* widget = gtk_menu_item_new_with_label(item.text().c_str());
            gtk_widget_set_sensitive(widget, item.enabled());
            g_object_set_data(G_OBJECT(widget), "velmo-item", &m_item_ids.back());
            g_signal_connect(widget, "activate", G_CALLBACK(&TrayMenu::on_item), this);
            gtk_menu_shell_append(GTK_MENU_SHELL(m_menu), widget);
        }
        gtk_widget_show_all(GTK_WIDGET(m_menu));
    }

    ~TrayMenu()
    {
        if (!m_menu) return;
        gtk_widget_destroy(GTK_WIDGET(m_menu));
        g_object_unref(m_menu);
    }

    TrayMenu(TrayMenu const&) = delete;
    TrayMenu& operator=(TrayMenu const&) = delete;

    bool empty() const { return !m_menu; }
    std::vector<std::string> const& item_ids() const { return m_item_ids; }

    void popup_at_pointer(GdkEvent const* event)
    {
        if (m_menu) gtk_menu_popup_at_pointer(m_menu, event);
    }

    // At a point of the screen that a host names, without an event of our own.
    void popup_at(int x, int y)
    {
        if (!m_menu) return;
        GdkEventPtr const trigger = press_at(x, y);
        GdkDisplay* display = gdk_display_get_default();
        if (display && GDK_IS_X11_DISPLAY(display)) {
            GdkRectangle const point{x, y, 1, 1};
            gtk_menu_popup_at_rect(m_menu, gdk_get_default_root_window(), &point, GDK_GRAVITY_NORTH_WEST,
                                   GDK_GRAVITY_NORTH_WEST, trigger.get());
        } else {
            gtk_menu_popup_at_pointer(m_menu, trigger.get());
        }
    }

    void choose(std::size_t index)
    {
        if (index < m_item_ids.size()) m_delegate.menu_event(m_tray_id, MenuEvent{m_item_ids[index]});
    }

private:
    // A host's request comes over the bus, not as an event of ours: the menu takes its
    // grab from a press made for it, with the seat's pointer (without a trigger event GTK
    // has no device to grab with, and warns).
    static GdkEventPtr press_at(int x, int y)
    {
        GdkEventPtr event(gdk_event_new(GDK_BUTTON_PRESS));
        GdkDisplay* display = gdk_display_get_default();
        GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
        if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr) gdk_event_set_device(event.get(), pointer);
        GdkEventButton& press = event->button;
        press.window = GDK_WINDOW(g_object_ref(gdk_get_default_root_window()));
        press.send_event = TRUE;
        press.time = gtk_get_current_event_time();
        press.button = 3;
        press.x = press.x_root = x;
        press.y = press.y_root = y;
        return event;
    }

    static void on_item(GtkMenuItem* widget, gpointer self)
    {
        auto* menu = static_cast<TrayMenu*>(self);
        auto const* id = static_cast<std::string const*>(g_object_get_data(G_OBJECT(widget), "velmo-item"));
        if (id) menu->m_delegate.menu_event(menu->m_tray_id, MenuEvent{*id});
    }

    BackendDelegate& m_delegate;
    std::string m_tray_id;
    GtkMenu* m_menu = nullptr;
    std::vector<std::string> m_item_ids;  // reserved up front: items point into it
};

// The icon over the XEmbed tray protocol. Without a tray host it waits, unseen.
class XEmbedIcon {
public:
    XEmbedIcon(BackendDelegate& delegate, TrayOptions const& options, TrayMenu& menu)
        : m_delegate(delegate), m_id(options.id), m_menu_on_left(options.show_menu_on_left_click), m_menu(menu)
    {
        m_icon.reset(gtk_status_icon_new());
        if (options.icon) {
            if (auto pixbuf = pixbuf_of(*options.icon)) gtk_status_icon_set_from_pixbuf(m_icon.get(), pixbuf.get());
        }
        if (options.tooltip) gtk_status_icon_set_tooltip_text(m_icon.get(), options.tooltip->c_str());
        gtk_status_icon_set_title(m_icon.get(), options.tooltip.value_or(options.id).c_str());
        // The icon's window takes its X class from the program's name and class, as the
        // application's other windows do. gtk_status_icon_set_name would put the icon made
        // above into a new window, and the tray host's map of that one is a GDK critical.
        g_signal_connect(m_icon.get(), "button-press-event", G_CALLBACK(&XEmbedIcon::on_button), this);
        g_signal_connect(m_icon.get(), "button-release-event", G_CALLBACK(&XEmbedIcon::on_button), this);
        gtk_status_icon_set_visible(m_icon.get(), TRUE);
    }

    ~XEmbedIcon()
    {
        g_signal_handlers_disconnect_by_data(m_icon.get(), this);
        gtk_status_icon_set_visible(m_icon.get(), FALSE);
    }

    XEmbedIcon(XEmbedIcon const&) = delete;
    XEmbedIcon& operator=(XEmbedIcon const&) = delete;

private:
    static gboolean on_button(GtkStatusIcon* icon, GdkEventButton* event, gpointer self)
    {
        auto* tray = static_cast<XEmbedIcon*>(self);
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
        if (event->type == GDK_BUTTON_RELEASE &&
            (*button == MouseButton::Right || (*button == MouseButton::Left && tray->m_menu_on_left)))
            tray->m_menu.popup_at_pointer(reinterpret_cast<GdkEvent*>(event));
        return TRUE;
    }

    BackendDelegate& m_delegate;
    std::string m_id;
    bool m_menu_on_left;
    TrayMenu& m_menu;
    GObjectPtr<GtkStatusIcon> m_icon;
};

G_GNUC_END_IGNORE_DEPRECATIONS

// One tray icon, shown the way the desktop can show it, chosen again whenever that
// changes: a StatusNotifierItem while a watcher with a host runs on the session bus;
// otherwise, on X11, the XEmbed icon; never both at once.
class GtkTray final : public NativeTray {
public:
    GtkTray(BackendDelegate& delegate, TrayOptions const& options)
        : m_delegate(delegate),
          m_options(options),
          m_menu(delegate, options.id, options.menu),
          m_bus_name("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++s_trays)),
          m_cancel(g_cancellable_new())
    {
        GdkDisplay* display = gdk_display_get_default();
        m_xembed_possible = display && GDK_IS_X11_DISPLAY(display);
        if (!session_bus_known()) {
            choose();
            return;
        }
        // Nothing is shown until the bus has answered, so a desktop with a host never sees
        // an XEmbed icon come and go first.
        g_bus_get(G_BUS_TYPE_SESSION, m_cancel.get(), &GtkTray::on_bus, this);
    }

    ~GtkTray() override
    {
        g_cancellable_cancel(m_cancel.get());
        if (m_choose_source) g_source_remove(m_choose_source);
        if (m_signals) g_dbus_connection_signal_unsubscribe(m_bus.get(), m_signals);
        if (m_watch) g_bus_unwatch_name(m_watch);
        m_sni.reset();
        m_xembed.reset();
    }

private:
    enum class Road { Undecided, NoIcon, StatusNotifier, XEmbed };

    static void on_bus(GObject*, GAsyncResult* result, gpointer self)
    {
        GError* raw = nullptr;
        GDBusConnection* bus = g_bus_get_finish(result, &raw);
        GErrorPtr error(raw);
        if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
        auto* tray = static_cast<GtkTray*>(self);
        if (!bus) {
            tray->choose();  // no session bus: the XEmbed icon, as without a host
            return;
        }
        tray->m_bus.reset(bus);
        // The process ends by its own road; the bus going away must not end it.
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        tray->m_signals = g_dbus_connection_signal_subscribe(bus, sni_watcher_name, sni_watcher_interface, nullptr,
                                                             sni_watcher_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                             &GtkTray::on_watcher_signal, tray, nullptr);
        tray->m_watch = g_bus_watch_name_on_connection(bus, sni_watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                       &GtkTray::on_watcher_appeared, &GtkTray::on_watcher_vanished,
                                                       tray, nullptr);
    }

    static void on_watcher_appeared(GDBusConnection*, char const*, char const* owner, gpointer self)
    {
        auto* tray = static_cast<GtkTray*>(self);
        tray->m_watcher_owner = owner;
        tray->m_refused = false;
        tray->ask_for_host();
    }

    static void on_watcher_vanished(GDBusConnection*, char const*, gpointer self)
    {
        auto* tray = static_cast<GtkTray*>(self);
        tray->m_watcher_owner.clear();
        tray->m_host = false;
        tray->m_refused = false;
        tray->choose();
    }

    static void on_watcher_signal(GDBusConnection*, char const*, char const*, char const*, char const* signal,
                                  GVariant*, gpointer self)
    {
        auto* tray = static_cast<GtkTray*>(self);
        std::string_view const name = signal;
        // Another host may still be there when one leaves: the watcher knows.
        if (name == "StatusNotifierHostRegistered" || name == "StatusNotifierHostUnregistered") tray->ask_for_host();
    }

    void ask_for_host()
    {
        g_dbus_connection_call(m_bus.get(), sni_watcher_name, sni_watcher_path, "org.freedesktop.DBus.Properties",
                               "Get", g_variant_new("(ss)", sni_watcher_interface, "IsStatusNotifierHostRegistered"),
                               G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, m_cancel.get(),
                               &GtkTray::on_host_answer, this);
    }

    static void on_host_answer(GObject* source, GAsyncResult* result, gpointer self)
    {
        GError* raw = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
        GErrorPtr error(raw);
        if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
        auto* tray = static_cast<GtkTray*>(self);
        bool host = false;
        if (reply) {
            GVariant* value = nullptr;
            g_variant_get(reply, "(v)", &value);
            host = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
            g_variant_unref(value);
            g_variant_unref(reply);
        }
        // An answer from a watcher that has gone since counts for nothing.
        tray->m_host = host && !tray->m_watcher_owner.empty();
        tray->choose();
    }

    Road wanted() const
    {
        if (m_bus && !m_watcher_owner.empty() && m_host && !m_refused) return Road::StatusNotifier;
        return m_xembed_possible ? Road::XEmbed : Road::NoIcon;
    }

    void choose()
    {
        Road const road = wanted();
        if (road == m_road) return;
        // The old icon goes before the new one comes.
        m_sni.reset();
        m_xembed.reset();
        m_road = road;
        if (road == Road::StatusNotifier) {
            auto item = StatusNotifierItem::create(m_bus.get(), m_bus_name, content(), calls());
            if (item) {
                m_sni = std::move(*item);
                return;
            }
            m_refused = true;
            m_road = m_xembed_possible ? Road::XEmbed : Road::NoIcon;
        }
        if (m_road == Road::XEmbed) m_xembed = std::make_unique<XEmbedIcon>(m_delegate, m_options, m_menu);
    }

    StatusNotifierContent content() const
    {
        StatusNotifierContent content;
        content.id = m_delegate.app_id();
        content.title = m_options.tooltip.value_or(m_options.id);
        content.icons = m_options.icons;
        for (auto const& item : m_options.menu) content.menu.push_back({item.text(), item.enabled()});
        return content;
    }

    StatusNotifierCalls calls()
    {
        auto click = [this](MouseButton button) {
            return [this, button](int x, int y) { this->click(button, x, y); };
        };
        return {
            .activate = click(MouseButton::Left),
            .secondary_activate = click(MouseButton::Middle),
            .context_menu = click(MouseButton::Right),
            .menu_item = [this](std::size_t index) { m_menu.choose(index); },
            .unregistered = [this](std::string const&) { refused(); },
        };
    }

    // A host's activation as the pointer would give it: the press, then the release.
    void click(MouseButton button, int x, int y)
    {
        TrayIconEvent event;
        event.id = m_options.id;
        event.position = {double(x), double(y)};
        event.kind = tray_event::Click{button, MouseButtonState::Pressed};
        m_delegate.tray_icon_event(event);
        event.kind = tray_event::Click{button, MouseButtonState::Released};
        m_delegate.tray_icon_event(event);
        // Still alive here: handlers queue the exit, and a restart never returns.
        if (button == MouseButton::Right || (button == MouseButton::Left && m_options.show_menu_on_left_click))
            m_menu.popup_at(x, y);
    }

    // The watcher will not show the item: fall back, once the item's own callback is done.
    void refused()
    {
        m_refused = true;
        if (m_choose_source) return;
        m_choose_source = g_idle_add(
            [](gpointer self) -> gboolean {
                auto* tray = static_cast<GtkTray*>(self);
                tray->m_choose_source = 0;
                tray->choose();
                return G_SOURCE_REMOVE;
            },
            this);
    }

    // Numbers the process's tray icons for their bus names, as the protocol names items.
    static inline int s_trays = 0;

    BackendDelegate& m_delegate;
    TrayOptions m_options;
    TrayMenu m_menu;
    std::string m_bus_name;
    GObjectPtr<GCancellable> m_cancel;
    GObjectPtr<GDBusConnection> m_bus;
    unsigned m_signals = 0;
    unsigned m_watch = 0;
    unsigned m_choose_source = 0;
    std::string m_watcher_owner;  // empty while no watcher runs
    bool m_host = false;          // the watcher has a host that shows items
    bool m_refused = false;       // the watcher would not take our item
    bool m_xembed_possible = false;
    Road m_road = Road::Undecided;
    std::unique_ptr<StatusNotifierItem> m_sni;
    std::unique_ptr<XEmbedIcon> m_xembed;
};

}  // namespace

Result<std::unique_ptr<NativeTray>> create_gtk_tray(BackendDelegate& delegate, TrayOptions const& options)
{
    return std::make_unique<GtkTray>(delegate, options);
}

}  // namespace fw::gtk
