#include "framework/gtk/status_notifier.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace fw::gtk {

namespace {

constexpr char const* item_path = "/StatusNotifierItem";
constexpr char const* menu_path = "/MenuBar";
constexpr char const* item_interface = "org.kde.StatusNotifierItem";
constexpr char const* menu_interface = "com.canonical.dbusmenu";
constexpr std::uint32_t menu_revision = 1;  // the menu never changes

// The interfaces as the StatusNotifierItem and dbusmenu protocols describe them.
constexpr char const* interfaces_xml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

GDBusNodeInfo* interfaces()
{
    // Parsed once; the description is a constant of this file, so it always parses.
    static GDBusNodeInfo* const node = g_dbus_node_info_new_for_xml(interfaces_xml, nullptr);
    return node;
}

GDBusInterfaceInfo* interface_info(char const* name)
{
    return g_dbus_node_info_lookup_interface(interfaces(), name);
}

// A dbusmenu label marks its access key with "_"; the texts here carry none.
std::string menu_label(std::string_view text)
{
    std::string label;
    label.reserve(text.size());
    for (char c : text) {
        if (c == '_') label += '_';
        label += c;
    }
    return label;
}

// The icon as hosts draw it: ARGB32 in network byte order, one entry a size.
GVariant* pixmap_array(std::vector<Image> const& icons)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    for (auto const& icon : icons) {
        std::size_t const pixels = std::size_t{icon.width} * icon.height;
        if (icon.rgba.size() != pixels * 4) continue;
        auto argb = static_cast<guint8*>(g_malloc(pixels * 4));
        for (std::size_t i = 0; i < pixels; ++i) {
            guint8 const* from = &icon.rgba[i * 4];
            guint8* to = argb + i * 4;
            to[0] = from[3];
            to[1] = from[0];
            to[2] = from[1];
            to[3] = from[2];
        }
        GVariant* bytes = g_variant_new_from_data(G_VARIANT_TYPE_BYTESTRING, argb, pixels * 4, TRUE, g_free, argb);
        g_variant_builder_add(&builder, "(ii@ay)", static_cast<gint32>(icon.width), static_cast<gint32>(icon.height),
                              bytes);
    }
    return g_variant_builder_end(&builder);
}

bool wanted(GVariant* names, char const* name)
{
    if (!names || g_variant_n_children(names) == 0) return true;
    GVariantIter iter;
    g_variant_iter_init(&iter, names);
    char const* each = nullptr;
    while (g_variant_iter_next(&iter, "&s", &each))
        if (std::string_view(each) == name) return true;
    return false;
}

void return_unknown_item(GDBusMethodInvocation* invocation, int id)
{
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no menu item %d", id);
}

}  // namespace

Result<std::unique_ptr<StatusNotifierItem>> StatusNotifierItem::create(GDBusConnection* bus, std::string bus_name,
                                                                       StatusNotifierContent content,
                                                                       StatusNotifierCalls calls)
{
    auto item =
        std::make_unique<StatusNotifierItem>(Made{}, bus, std::move(bus_name), std::move(content), std::move(calls));

    static GDBusInterfaceVTable const item_vtable{
        &StatusNotifierItem::on_item_call, &StatusNotifierItem::on_item_property, nullptr, {}};
    static GDBusInterfaceVTable const menu_vtable{
        &StatusNotifierItem::on_menu_call, &StatusNotifierItem::on_menu_property, nullptr, {}};
    GError* raw = nullptr;
    item->m_item_object = g_dbus_connection_register_object(bus, item_path, interface_info(item_interface),
                                                            &item_vtable, item.get(), nullptr, &raw);
    if (item->m_item_object)
        item->m_menu_object = g_dbus_connection_register_object(bus, menu_path, interface_info(menu_interface),
                                                                &menu_vtable, item.get(), nullptr, &raw);
    if (raw) {
        GErrorPtr error(raw);
        return fail(std::string("cannot export the tray item: ") + error->message);
    }
    item->m_name_owner = g_bus_own_name_on_connection(
        bus, item->m_bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, &StatusNotifierItem::on_name_acquired,
        &StatusNotifierItem::on_name_lost, item.get(), nullptr);
    return item;
}

StatusNotifierItem::StatusNotifierItem(Made, GDBusConnection* bus, std::string bus_name, StatusNotifierContent content,
                                       StatusNotifierCalls calls)
    : m_bus(G_DBUS_CONNECTION(g_object_ref(bus))),
      m_bus_name(std::move(bus_name)),
      m_content(std::move(content)),
      m_calls(std::move(calls)),
      m_cancel(g_cancellable_new())
{
}

StatusNotifierItem::~StatusNotifierItem()
{
    g_cancellable_cancel(m_cancel.get());
    if (m_menu_object) g_dbus_connection_unregister_object(m_bus.get(), m_menu_object);
    if (m_item_object) g_dbus_connection_unregister_object(m_bus.get(), m_item_object);
    // Releases the name with a call that waits for the bus: once it returns, the watcher
    // has been told that the item is gone.
    if (m_name_owner) g_bus_unown_name(m_name_owner);
    g_dbus_connection_flush_sync(m_bus.get(), nullptr, nullptr);
}

void StatusNotifierItem::on_name_acquired(GDBusConnection* bus, char const*, gpointer self)
{
    auto* item = static_cast<StatusNotifierItem*>(self);
    item->m_name_owned = true;
    g_dbus_connection_call(bus, sni_watcher_name, sni_watcher_path, sni_watcher_interface, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", item->m_bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
                           item->m_cancel.get(), &StatusNotifierItem::on_registered, item);
}

void StatusNotifierItem::on_name_lost(GDBusConnection*, char const*, gpointer self)
{
    auto* item = static_cast<StatusNotifierItem*>(self);
    bool const had = std::exchange(item->m_name_owned, false);
    auto call = item->m_calls.unregistered;
    if (call) call(had ? "the tray item's bus name was taken away" : "the tray item's bus name is taken");
}

void StatusNotifierItem::on_registered(GObject* source, GAsyncResult* result, gpointer self)
{
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
    if (reply) g_variant_unref(reply);
    GErrorPtr error(raw);
    if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // the item is gone
    auto* item = static_cast<StatusNotifierItem*>(self);
    if (!error) {
        item->m_registered = true;
        return;
    }
    auto call = item->m_calls.unregistered;
    if (call) call(std::string("the tray watcher refused the item: ") + error->message);
}

GVariant* StatusNotifierItem::pixmaps() const
{
    return pixmap_array(m_content.icons);
}

GVariant* StatusNotifierItem::on_item_property(GDBusConnection*, char const*, char const*, char const*,
                                               char const* name, GError** error, gpointer self)
{
    auto const* item = static_cast<StatusNotifierItem const*>(self);
    std::string_view const n = name;
    if (n == "Category") return g_variant_new_string("ApplicationStatus");
    if (n == "Id") return g_variant_new_string(item->m_content.id.c_str());
    if (n == "Title") return g_variant_new_string(item->m_content.title.c_str());
    if (n == "Status") return g_variant_new_string("Active");
    if (n == "WindowId") return g_variant_new_int32(0);
    if (n == "IconThemePath" || n == "IconName" || n == "OverlayIconName" || n == "AttentionIconName" ||
        n == "AttentionMovieName")
        return g_variant_new_string("");
    if (n == "IconPixmap") return item->pixmaps();
    if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap")
        return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    if (n == "ToolTip")
        return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                             item->m_content.title.c_str(), "");
    if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (n == "Menu") return g_variant_new_object_path(menu_path);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
}

void StatusNotifierItem::on_item_call(GDBusConnection*, char const*, char const*, char const*, char const* method,
                                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self)
{
    auto* item = static_cast<StatusNotifierItem*>(self);
    std::string_view const m = method;
    std::function<void(int, int)> call;
    if (m == "Activate")
        call = item->m_calls.activate;
    else if (m == "SecondaryActivate")
        call = item->m_calls.secondary_activate;
    else if (m == "ContextMenu")
        call = item->m_calls.context_menu;
    // Scroll has no meaning here: answered and ignored.
    int x = 0, y = 0;
    if (call) g_variant_get(parameters, "(ii)", &x, &y);
    // Answered first: a handler may end the process (a restart) or remove the item.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (call) call(x, y);
}

GVariant* StatusNotifierItem::menu_properties(int id, GVariant* names) const
{
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    if (id == 0) {
        if (wanted(names, "children-display"))
            g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
    } else {
        auto const& entry = m_content.menu[static_cast<std::size_t>(id - 1)];
        if (wanted(names, "label"))
            g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(menu_label(entry.text).c_str()));
        if (!entry.enabled && wanted(names, "enabled"))
            g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(FALSE));
    }
    return g_variant_builder_end(&props);
}

GVariant* StatusNotifierItem::menu_node(int id, int depth, GVariant* names) const
{
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (id == 0 && depth != 0) {
        for (std::size_t i = 0; i < m_content.menu.size(); ++i)
            g_variant_builder_add(&children, "v", menu_node(static_cast<int>(i + 1), depth - 1, names));
    }
    return g_variant_new("(i@a{sv}@av)", id, menu_properties(id, names), g_variant_builder_end(&children));
}

void StatusNotifierItem::menu_clicked(GDBusMethodInvocation* invocation, int id, char const* event)
{
    if (!known_item(id)) {
        return_unknown_item(invocation, id);
        return;
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (id == 0 || std::string_view(event) != "clicked") return;
    auto const index = static_cast<std::size_t>(id - 1);
    if (!m_content.menu[index].enabled) return;
    // Copied: the handler may remove the item, or end the process.
    auto call = m_calls.menu_item;
    if (call) call(index);
}

void StatusNotifierItem::get_layout(GVariant* parameters, GDBusMethodInvocation* invocation) const
{
    gint32 parent = 0, depth = -1;
    GVariant* names = nullptr;
    g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
    if (known_item(parent))
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(u@(ia{sv}av))", menu_revision, menu_node(parent, depth, names)));
    else
        return_unknown_item(invocation, parent);
    g_variant_unref(names);
}

void StatusNotifierItem::get_group_properties(GVariant* parameters, GDBusMethodInvocation* invocation) const
{
    GVariant* ids = nullptr;
    GVariant* names = nullptr;
    g_variant_get(parameters, "(@ai@as)", &ids, &names);
    gsize count = 0;
    auto const* asked = static_cast<gint32 const*>(g_variant_get_fixed_array(ids, &count, sizeof(gint32)));
    std::vector<int> wanted_ids(asked, asked + count);
    if (wanted_ids.empty())  // none named: all of them
        for (std::size_t i = 0; i <= m_content.menu.size(); ++i) wanted_ids.push_back(static_cast<int>(i));
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
    for (int id : wanted_ids)
        if (known_item(id)) g_variant_builder_add(&out, "(i@a{sv})", id, menu_properties(id, names));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
    g_variant_unref(ids);
    g_variant_unref(names);
}

void StatusNotifierItem::get_property(GVariant* parameters, GDBusMethodInvocation* invocation) const
{
    gint32 id = 0;
    char const* name = nullptr;
    g_variant_get(parameters, "(i&s)", &id, &name);
    GVariant* value = nullptr;
    if (known_item(id)) {
        GVariant* props = g_variant_ref_sink(menu_properties(id, nullptr));
        value = g_variant_lookup_value(props, name, nullptr);
        g_variant_unref(props);
    }
    if (!value) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "menu item %d has no property %s", id, name);
        return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    g_variant_unref(value);
}

void StatusNotifierItem::event_group(GVariant* parameters, GDBusMethodInvocation* invocation)
{
    GVariantIter* events = nullptr;
    g_variant_get(parameters, "(a(isvu))", &events);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    std::optional<std::size_t> clicked;
    gint32 id = 0;
    char const* event = nullptr;
    while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
        if (!known_item(id))
            g_variant_builder_add(&errors, "i", id);
        else if (!clicked && id != 0 && std::string_view(event) == "clicked" &&
                 m_content.menu[static_cast<std::size_t>(id - 1)].enabled)
            clicked = static_cast<std::size_t>(id - 1);
    }
    g_variant_iter_free(events);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
    // One choice only: the first ends the menu's use (a quit, a restart).
    auto call = m_calls.menu_item;
    if (call && clicked) call(*clicked);
}

void StatusNotifierItem::about_to_show_group(GVariant* parameters, GDBusMethodInvocation* invocation) const
{
    GVariant* ids = nullptr;
    g_variant_get(parameters, "(@ai)", &ids);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    gsize count = 0;
    auto const* asked = static_cast<gint32 const*>(g_variant_get_fixed_array(ids, &count, sizeof(gint32)));
    for (gsize i = 0; i < count; ++i)
        if (!known_item(asked[i])) g_variant_builder_add(&errors, "i", asked[i]);
    // The menu never changes, so no item needs an update.
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                  g_variant_builder_end(&errors)));
    g_variant_unref(ids);
}

void StatusNotifierItem::on_menu_call(GDBusConnection*, char const*, char const*, char const*, char const* method,
                                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self)
{
    auto* item = static_cast<StatusNotifierItem*>(self);
    std::string_view const m = method;
    if (m == "GetLayout") {
        item->get_layout(parameters, invocation);
    } else if (m == "GetGroupProperties") {
        item->get_group_properties(parameters, invocation);
    } else if (m == "GetProperty") {
        item->get_property(parameters, invocation);
    } else if (m == "Event") {
        gint32 id = 0;
        char const* event = nullptr;
        g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
        item->menu_clicked(invocation, id, event);  // may remove the item: nothing follows
    } else if (m == "EventGroup") {
        item->event_group(parameters, invocation);  // the same
    } else if (m == "AboutToShow") {
        gint32 id = 0;
        g_variant_get(parameters, "(i)", &id);
        if (item->known_item(id))
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
        else
            return_unknown_item(invocation, id);
    } else if (m == "AboutToShowGroup") {
        item->about_to_show_group(parameters, invocation);
    } else {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s",
                                              method);
    }
}

GVariant* StatusNotifierItem::on_menu_property(GDBusConnection*, char const*, char const*, char const*,
                                               char const* name, GError** error, gpointer)
{
    std::string_view const n = name;
    if (n == "Version") return g_variant_new_uint32(3);
    if (n == "TextDirection") return g_variant_new_string("ltr");
    if (n == "Status") return g_variant_new_string("normal");
    if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
}

}  // namespace fw::gtk
