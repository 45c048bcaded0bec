// A stand-in desktop file manager for the end-to-end tests: owns
// org.freedesktop.FileManager1 on the session bus and writes the URIs of every
// ShowItems call, one a line, to the file named by its first argument. With the second
// argument "fail" it answers every call with an error. Prints "ready" once it owns the name.
#include <gio/gio.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr char const* introspection = R"xml(
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItemProperties"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)xml";

std::string record_path;
bool fail_calls = false;

void on_call(GDBusConnection*, char const*, char const*, char const*, char const* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer)
{
    if (fail_calls) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "refused");
        return;
    }
    if (std::strcmp(method, "ShowItems") == 0) {
        GVariantIter* uris = nullptr;
        char const* startup = nullptr;
        g_variant_get(parameters, "(as&s)", &uris, &startup);
        std::string lines;
        char const* uri = nullptr;
        while (g_variant_iter_loop(uris, "&s", &uri)) lines += std::string(uri) + "\n";
        g_variant_iter_free(uris);
        std::string const temporary = record_path + ".tmp";
        if (FILE* f = std::fopen(temporary.c_str(), "w")) {
            std::fputs(lines.c_str(), f);
            std::fclose(f);
            std::rename(temporary.c_str(), record_path.c_str());
        }
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GDBusInterfaceVTable const vtable = {on_call, nullptr, nullptr, {}};

void on_bus(GDBusConnection* bus, char const*, gpointer)
{
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
    g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, nullptr,
                                      nullptr, nullptr);
    g_dbus_node_info_unref(node);
}

void on_name(GDBusConnection*, char const*, gpointer)
{
    std::puts("ready");
    std::fflush(stdout);
}

void on_lost(GDBusConnection*, char const*, gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); }

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    record_path = argv[1];
    fail_calls = argc > 2 && std::strcmp(argv[2], "fail") == 0;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name,
                   on_lost, loop, nullptr);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    return 0;
}
