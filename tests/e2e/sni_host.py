"""A small StatusNotifier host for the end-to-end tests.

`Watcher` owns org.kde.StatusNotifierWatcher on a test's private session bus, as a panel
does, with a host registered or not, and lets a test read and drive the items that
register: their properties, Activate, the dbusmenu layout and its events.
"""

import threading

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from harness import wait_until  # noqa: E402

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
MENU_INTERFACE = "com.canonical.dbusmenu"

WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
  <signal name="StatusNotifierHostUnregistered"/>
</interface></node>"""


class Watcher:
    """org.kde.StatusNotifierWatcher on `address`, served by a thread of its own."""

    def __init__(self, address, host=True):
        self.host = host
        self.items = []          # bus names, in the order they registered
        self.events = []         # ("registered" or "unregistered", bus name), in order
        self._lock = threading.Lock()
        self._watches = {}
        self._context = GLib.MainContext()
        self._loop = GLib.MainLoop(self._context)
        ready = threading.Event()
        self._thread = threading.Thread(target=self._run, args=(address, ready), daemon=True)
        self._thread.start()
        ready.wait(10)

    def _run(self, address, ready):
        self._context.push_thread_default()
        flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
        self.bus = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
        node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
        self._object = self.bus.register_object(WATCHER_PATH, node.interfaces[0], self._call, self._property, None)
        self._owned = threading.Event()
        self._own = Gio.bus_own_name_on_connection(self.bus, WATCHER_NAME, Gio.BusNameOwnerFlags.NONE,
                                                   lambda *a: self._owned.set(), None)
        while not self._owned.is_set():
            self._context.iteration(True)
        ready.set()
        self._loop.run()
        self._context.pop_thread_default()

    def _call(self, bus, sender, path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            name = service if not service.startswith("/") else sender
            with self._lock:
                self.items.append(name)
                self.events.append(("registered", name))
            self._watches[name] = Gio.bus_watch_name_on_connection(
                bus, name, Gio.BusNameWatcherFlags.NONE, None, lambda c, n: self._vanished(n))
            bus.emit_signal(None, WATCHER_PATH, "org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered",
                            GLib.Variant("(s)", (name,)))
        invocation.return_value(None)

    def _vanished(self, name):
        with self._lock:
            if name in self.items:
                self.items.remove(name)
                self.events.append(("unregistered", name))
        Gio.bus_unwatch_name(self._watches.pop(name))

    def _property(self, bus, sender, path, interface, name):
        if name == "RegisteredStatusNotifierItems":
            with self._lock:
                return GLib.Variant("as", list(self.items))
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", self.host)
        return GLib.Variant("i", 0)

    def _in_thread(self, fn):
        done = threading.Event()

        def run():
            fn()
            done.set()
            return False
        self._context.invoke_full(GLib.PRIORITY_DEFAULT, run)
        done.wait(10)

    def set_host(self, host):
        """A host registers (or the last one leaves): the signal that panels give."""
        def change():
            self.host = host
            signal = "StatusNotifierHostRegistered" if host else "StatusNotifierHostUnregistered"
            self.bus.emit_signal(None, WATCHER_PATH, "org.kde.StatusNotifierWatcher", signal, None)
        self._in_thread(change)

    def registered(self):
        with self._lock:
            return list(self.items)

    def history(self):
        with self._lock:
            return list(self.events)

    def wait_item(self, timeout=20.0):
        """The bus name of the one registered item, once there is one."""
        return wait_until(lambda: (self.registered() or [None])[0], timeout, what="a registered tray item")

    # --- what a host asks of an item ------------------------------------------------

    def call(self, name, path, interface, method, args=None, reply=None):
        result = self.bus.call_sync(name, path, interface, method, args,
                                    GLib.VariantType(reply) if reply else None, Gio.DBusCallFlags.NONE, 10000, None)
        return result.unpack() if result is not None else None

    def item_property(self, name, prop):
        return self.call(name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", (ITEM_INTERFACE, prop)), "(v)")[0]

    def menu_path(self, name):
        return self.item_property(name, "Menu")

    def layout(self, name):
        """(revision, (id, props, children)) of the whole menu."""
        return self.call(name, self.menu_path(name), MENU_INTERFACE, "GetLayout", GLib.Variant("(iias)", (0, -1, [])),
                         "(u(ia{sv}av))")

    def click(self, name, item_id):
        self.call(name, self.menu_path(name), MENU_INTERFACE, "Event",
                  GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("s", ""), 0)))

    def activate(self, name, method="Activate", x=10, y=10):
        self.call(name, "/StatusNotifierItem", ITEM_INTERFACE, method, GLib.Variant("(ii)", (x, y)))

    def close(self):
        if not self._thread.is_alive():
            return

        def end():
            Gio.bus_unown_name(self._own)
            self.bus.unregister_object(self._object)
            for watch in self._watches.values():
                Gio.bus_unwatch_name(watch)
            self._watches.clear()
            self._loop.quit()
        self._in_thread(end)
        self._thread.join(10)
        if not self.bus.is_closed():  # the test's bus may have ended first
            try:
                self.bus.close_sync(None)
            except GLib.Error:
                pass
