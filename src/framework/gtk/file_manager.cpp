#include "framework/gtk/file_manager.h"

#include "framework/glib_ptr.h"
#include "framework/gtk/session_bus.h"
#include "framework/base/paths.h"
#include "framework/posix/spawn.h"

#include <gio/gio.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace fw::gtk {

namespace {

constexpr char const* file_manager_name = "org.freedesktop.FileManager1";
constexpr char const* file_manager_path = "/org/freedesktop/FileManager1";
// Bus calls the main thread waits for: the bus daemon answers these at once.
constexpr int name_query_timeout_ms = 1000;

struct VariantUnref {
    void operator()(GVariant* v) const
    {
        if (v) g_variant_unref(v);
    }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

std::filesystem::path absolute_item(std::string const& path)
{
    if (path.starts_with('/')) return path;
    char* cwd = getcwd(nullptr, 0);
    if (!cwd) return path;
    std::filesystem::path joined = join_path(cwd, path);
    std::free(cwd);
    return joined;
}

// The folder that holds the item; a trailing "/" names the item, not a folder in it.
std::string containing_folder(std::filesystem::path const& item)
{
    std::string text = item.native();
    while (text.size() > 1 && text.ends_with('/')) text.pop_back();
    std::string folder = std::filesystem::path(text).parent_path().native();
    return folder.empty() ? std::string("/") : folder;
}

// The session bus, without starting one.
GObjectPtr<GDBusConnection> session_bus()
{
    if (!session_bus_known()) return nullptr;
    GError* error = nullptr;
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    GErrorPtr owned(error);
    return bus;
}

VariantPtr bus_call(GDBusConnection* bus, char const* method, GVariant* args, GVariantType const* reply)
{
    GError* error = nullptr;
    VariantPtr result(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", method, args, reply, G_DBUS_CALL_FLAGS_NONE,
                                                  name_query_timeout_ms, nullptr, &error));
    GErrorPtr owned(error);
    return result;
}

// Owned now, or started by the bus on the first call.
bool file_manager_present(GDBusConnection* bus)
{
    if (auto owned = bus_call(bus, "NameHasOwner", g_variant_new("(s)", file_manager_name), G_VARIANT_TYPE("(b)"))) {
        gboolean has = FALSE;
        g_variant_get(owned.get(), "(b)", &has);
        if (has) return true;
    }
    auto names = bus_call(bus, "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"));
    if (!names) return false;
    GVariantIter* iter = nullptr;
    g_variant_get(names.get(), "(as)", &iter);
    bool found = false;
    gchar const* name = nullptr;
    while (g_variant_iter_loop(iter, "&s", &name))
        if (std::string_view(name) == file_manager_name) found = true;
    g_variant_iter_free(iter);
    return found;
}

struct PendingShow {
    std::string folder;
};

void on_show_items_reply(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<PendingShow> pending(static_cast<PendingShow*>(data));
    GError* error = nullptr;
    VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error));
    GErrorPtr owned(error);
    // The page has its answer already: a file manager that refused gets the folder opened instead.
    if (!reply) (void)start_program("xdg-open", {pending->folder});
}

}  // namespace

Result<void> show_item_in_folder(std::string const& path)
{
    std::filesystem::path const item = absolute_item(path);
    std::string folder = containing_folder(item);

    GObjectPtr<GDBusConnection> bus = session_bus();
    GError* error = nullptr;
    GCharPtr uri(g_filename_to_uri(item.c_str(), nullptr, &error));
    GErrorPtr owned(error);
    if (!bus || !uri || !file_manager_present(bus.get())) return start_program("xdg-open", {folder});

    gchar const* uris[] = {uri.get(), nullptr};
    g_dbus_connection_call(bus.get(), file_manager_name, file_manager_path, file_manager_name, "ShowItems",
                           g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           on_show_items_reply, std::make_unique<PendingShow>(PendingShow{std::move(folder)}).release());
    return {};
}

}  // namespace fw::gtk
