"""The tray on a real host: Debian's xfce4-panel with its "systray" plugin, which shows
StatusNotifierItems and XEmbed icons both, on a private display and session bus."""

import os
import shutil
import subprocess
import unittest

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from harness import ShellTest, kill_pid, pid_running, process_tree, stop, wait_until  # noqa: E402

XFCONFD = "/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd"
PANEL_HEIGHT = 32

# One panel along the top edge holding the notification area alone.
PANEL_CONFIG = f"""<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="{PANEL_HEIGHT}"/>
      <property name="plugin-ids" type="array"><value type="int" value="1"/></property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
"""


def purple_box(path, width, height):
    """The bounding box (x0, y0, x1, y1) of the icon's violet pixels in the image's top
    strip, or None."""
    out = subprocess.run(["convert", path, "-crop", f"{width}x{height}+0+0", "+repage", "-depth", "8", "txt:-"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, check=True).stdout
    box = None
    for line in out.splitlines()[1:]:
        where, _, rest = line.partition(":")
        x, y = (int(v) for v in where.split(","))
        r, g, b = (int(float(v)) for v in rest.split("(", 1)[1].split(")")[0].split(",")[:3])
        if b > r + 60 and b > g + 60:
            box = (x, y, x, y) if box is None else (min(box[0], x), min(box[1], y), max(box[2], x), max(box[3], y))
    return box


@unittest.skipUnless(shutil.which("xfce4-panel") and os.path.exists(XFCONFD), "xfce4-panel is not installed")
class XfcePanelTest(ShellTest):
    window_manager = True  # the panel keeps its strut: windows open below it
    session_bus = True

    def start_panel(self):
        config = os.path.join(self.tmp, "config")
        channels = os.path.join(config, "xfce4", "xfconf", "xfce-perchannel-xml")
        os.makedirs(channels)
        with open(os.path.join(channels, "xfce4-panel.xml"), "w") as f:
            f.write(PANEL_CONFIG)
        env = self.shell_env(XDG_CONFIG_HOME=config, XDG_CACHE_HOME=os.path.join(self.tmp, "cache"))
        xfconfd = subprocess.Popen([XFCONFD], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(stop, xfconfd)
        self.bus_connection = Gio.DBusConnection.new_for_address_sync(
            self.bus.address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
            Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        self.addCleanup(self.close_connection)
        wait_until(lambda: self.has_owner("org.xfce.Xfconf"), 30, what="xfconfd on the bus")
        panel = subprocess.Popen(["xfce4-panel", "--disable-wm-check"], env=env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        self.addCleanup(self.stop_panel, panel)
        wait_until(lambda: self.watcher_property("IsStatusNotifierHostRegistered"), 60,
                   what="the panel's notification area")
        return panel

    def close_connection(self):
        if not self.bus_connection.is_closed():  # the bus may have ended first
            try:
                self.bus_connection.close_sync(None)
            except GLib.Error:
                pass

    def stop_panel(self, panel):
        # The panel runs its plug-ins as processes of their own.
        plugins = process_tree(panel.pid)[1:]
        stop(panel)
        for pid in plugins:
            kill_pid(pid)

    def has_owner(self, name):
        reply = self.bus_connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                              "NameHasOwner", GLib.Variant("(s)", (name,)), None,
                                              Gio.DBusCallFlags.NONE, 5000, None)
        return reply.unpack()[0]

    def watcher_property(self, name):
        try:
            reply = self.bus_connection.call_sync(
                "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
                GLib.Variant("(ss)", ("org.kde.StatusNotifierWatcher", name)), None, Gio.DBusCallFlags.NONE, 5000,
                None)
        except GLib.Error:
            return None
        return reply.unpack()[0]

    def panel_menu(self):
        """The panel's pop-up menu for the item: its (x, y, width, height)."""
        def menu():
            for wid in self.display.x(["xdotool", "search", "--onlyvisible", "--classname", "^wrapper"]).split():
                x, y, w, h = self.display.geometry(wid)
                if y >= PANEL_HEIGHT - 2 and h >= 60:  # below the panel, three items high (not a tooltip)
                    return x, y, w, h
            return None
        return wait_until(menu, 10, what="the panel's menu")

    def test_icon_shows_once_a_left_click_opens_the_window_and_the_menu_quits(self):
        self.start_panel()
        shell = self.start_shell(VELMO_SERVER_NO_ANNOUNCE="1", VELMO_SERVER_IGNORE_PARENT="1")
        sidecar = self.sidecar_pid()
        wid = self.main_window()
        item = f"org.kde.StatusNotifierItem-{shell.pid}-1"
        wait_until(lambda: any(name.startswith(item) for name in self.watcher_property(
            "RegisteredStatusNotifierItems") or []), 30, what="the item registered with the panel")

        width = int(self.display.x(["xdotool", "getdisplaygeometry"]).split()[0])
        shot = os.path.join(self.tmp, "panel.png")

        def icon_drawn():
            return purple_box(self.display.screenshot(shot), width, PANEL_HEIGHT)
        x0, y0, x1, y1 = wait_until(icon_drawn, 20, what="the icon drawn in the panel")
        self.assertLess(x1 - x0, 2 * PANEL_HEIGHT, "more than one icon in the panel")
        self.assertEqual(self.display.xembed_icons(), [], "an XEmbed icon beside the item")
        if os.environ.get("VELMO_E2E_SHOTS"):
            shutil.copy(shot, os.path.join(os.environ["VELMO_E2E_SHOTS"], "xfce4-panel.png"))

        cx, cy = (x0 + x1) // 2, (y0 + y1) // 2
        self.assertNotEqual(self.display.map_state(wid), "IsViewable")
        self.display.click(cx, cy, 1)
        wait_until(lambda: self.display.map_state(wid) == "IsViewable", 10, what="the window shown by a left click")

        self.display.click(cx, cy, 3)
        mx, my, mw, mh = self.panel_menu()
        self.display.click(mx + mw // 2, my + mh * 5 // 6, 1)  # the third of three items: quit
        self.assertEqual(self.wait_exit(shell, 15), 0)
        self.assertFalse(pid_running(sidecar), "the sidecar outlived the shell")


if __name__ == "__main__":
    unittest.main()
