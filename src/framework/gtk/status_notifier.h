#pragma once
// A StatusNotifierItem with its menu as com.canonical.dbusmenu, on a D-Bus connection of
// its own choosing (the session bus). GIO only: no toolkit is needed to export it.

#include "framework/context.h"
#include "framework/base/error.h"
#include "framework/glib_ptr.h"

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fw::gtk {

// The watcher that hosts (panels) keep on the session bus.
inline constexpr char const* sni_watcher_name = "org.kde.StatusNotifierWatcher";
inline constexpr char const* sni_watcher_path = "/StatusNotifierWatcher";
inline constexpr char const* sni_watcher_interface = "org.kde.StatusNotifierWatcher";

struct StatusNotifierContent {
    std::string id;     // the application's identifier
    std::string title;  // also the tooltip's title
    std::vector<Image> icons;
    struct Item {
        std::string text;
        bool enabled = true;
    };
    std::vector<Item> menu;
};

// What the host asked for. Each runs on the main loop's thread; it may destroy the item.
struct StatusNotifierCalls {
    std::function<void(int x, int y)> activate;            // a left click
    std::function<void(int x, int y)> secondary_activate;  // a middle click
    std::function<void(int x, int y)> context_menu;        // a right click, host without menus
    std::function<void(std::size_t index)> menu_item;      // an item of the menu, by its place
    // The watcher refused the item or could not be reached: the host will not show it.
    std::function<void(std::string const& why)> unregistered;
};

class StatusNotifierItem {
    struct Made {};  // only create() makes one

public:
    // Exports the item and its menu, owns `bus_name` and registers with the watcher once the
    // name is ours. Main thread.
    static Result<std::unique_ptr<StatusNotifierItem>> create(GDBusConnection* bus, std::string bus_name,
                                                              StatusNotifierContent content, StatusNotifierCalls calls);
    // Withdraws the objects and gives the name back before returning, so the host has
    // dropped the item before anything that follows (a restarted copy) registers its own.
    ~StatusNotifierItem();
    StatusNotifierItem(Made, GDBusConnection* bus, std::string bus_name, StatusNotifierContent content,
                       StatusNotifierCalls calls);

    StatusNotifierItem(StatusNotifierItem const&) = delete;
    StatusNotifierItem& operator=(StatusNotifierItem const&) = delete;

    std::string const& bus_name() const { return m_bus_name; }

private:
    static void on_name_acquired(GDBusConnection*, char const*, gpointer self);
    static void on_name_lost(GDBusConnection*, char const*, gpointer self);
    static void on_registered(GObject* source, GAsyncResult* result, gpointer self);
    static void on_item_call(GDBusConnection*, char const*, char const*, char const*, char const* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* on_item_property(GDBusConnection*, char const*, char const*, char const*, char const* name,
                                      GError** error, gpointer self);
    static void on_menu_call(GDBusConnection*, char const*, char const*, char const*, char const* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* on_menu_property(GDBusConnection*, char const*, char const*, char const*, char const* name,
                                      GError** error, gpointer self);

    GVariant* pixmaps() const;
    GVariant* menu_node(int id, int depth, GVariant* names) const;
    GVariant* menu_properties(int id, GVariant* names) const;
    bool known_item(int id) const { return id >= 0 && static_cast<std::size_t>(id) <= m_content.menu.size(); }
    void menu_clicked(GDBusMethodInvocation* invocation, int id, char const* event);
    void get_layout(GVariant* parameters, GDBusMethodInvocation* invocation) const;
    void get_group_properties(GVariant* parameters, GDBusMethodInvocation* invocation) const;
    void get_property(GVariant* parameters, GDBusMethodInvocation* invocation) const;
    void event_group(GVariant* parameters, GDBusMethodInvocation* invocation);
    void about_to_show_group(GVariant* parameters, GDBusMethodInvocation* invocation) const;

    GObjectPtr<GDBusConnection> m_bus;
    std::string m_bus_name;
    StatusNotifierContent m_content;
    StatusNotifierCalls m_calls;
    GObjectPtr<GCancellable> m_cancel;  // cancelled when the item goes
    unsigned m_item_object = 0;
    unsigned m_menu_object = 0;
    unsigned m_name_owner = 0;
    bool m_name_owned = false;
    bool m_registered = false;
};

}  // namespace fw::gtk
