#pragma once

#include "framework/gtk/gobject_ptr.h"

#include <gio/gio.h>

namespace fw::gtk {

// A session bus that runs already: its address is given, or it listens at the usual
// place. Without one GIO would start a bus of its own (dbus-launch) for a session that
// has none, so callers look first.
inline bool session_bus_known()
{
    if (char const* address = g_getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
    GCharPtr socket(g_build_filename(g_get_user_runtime_dir(), "bus", nullptr));
    return g_file_test(socket.get(), G_FILE_TEST_EXISTS);
}

}  // namespace fw::gtk
