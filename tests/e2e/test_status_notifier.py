"""The tray as a StatusNotifierItem, against a small host on a private session bus; and
the choice between it and the XEmbed icon as watchers come and go."""

import os
import time
import unittest

from harness import APP_CLASS, SOURCE_DIR, ShellTest, pid_running, pixel, wait_until
from sni_host import ITEM_INTERFACE, MENU_INTERFACE, GLib, Watcher

TEXTS = ["打开 Velmo", "重启应用", "退出"]


class StatusNotifierTest(ShellTest):
    window_manager = True
    tray = True  # an XEmbed host runs too: the icon must not show there as well
    session_bus = True

    def watcher(self, host=True):
        watcher = Watcher(self.bus.address, host)
        self.addCleanup(watcher.close)
        return watcher

    def xembed_icons(self):
        return self.display.xembed_icons()

    def mapped(self, wid):
        return self.display.map_state(wid) == "IsViewable"

    def menu_items(self, watcher, item):
        revision, (root, props, children) = watcher.layout(item)
        self.assertEqual(root, 0)
        return [(child[0], child[1].get("label"), child[1].get("enabled", True)) for child in children]

    def test_item_shows_the_icon_and_drives_the_window_and_menu(self):
        watcher = self.watcher()
        shell = self.start_shell(VELMO_SERVER_NO_ANNOUNCE="1", VELMO_SERVER_IGNORE_PARENT="1")
        sidecar = self.sidecar_pid()
        wid = self.main_window()
        item = watcher.wait_item()
        self.assertEqual(item, f"org.kde.StatusNotifierItem-{shell.pid}-1")

        props = {name: watcher.item_property(item, name) for name in
                 ("Category", "Id", "Title", "Status", "IconName", "ItemIsMenu", "ToolTip", "Menu")}
        self.assertEqual(props["Category"], "ApplicationStatus")
        self.assertEqual(props["Id"], "app.velmo.desktop")
        self.assertEqual(props["Title"], "Velmo")
        self.assertEqual(props["Status"], "Active")
        self.assertEqual(props["IconName"], "")
        self.assertFalse(props["ItemIsMenu"])
        self.assertEqual(props["ToolTip"][2], "Velmo")
        self.assertTrue(props["Menu"].startswith("/"))

        pixmaps = {w: (h, bytes(data)) for w, h, data in watcher.item_property(item, "IconPixmap")}
        self.assertEqual(sorted(pixmaps), [16, 24, 32, 48, 64, 256])
        height, argb = pixmaps[32]
        self.assertEqual((height, len(argb)), (32, 32 * 32 * 4))
        # Network byte order: alpha, red, green, blue; the centre as the PNG has it.
        at = (16 * 32 + 16) * 4
        self.assertEqual(argb[at], 255)
        self.assertEqual("#" + argb[at + 1:at + 4].hex(), pixel(os.path.join(SOURCE_DIR, "assets/icons/velmo-32.png"),
                                                                16, 16))

        self.assertEqual(self.xembed_icons(), [], "an XEmbed icon beside the item")
        self.assertEqual([(label, enabled) for _, label, enabled in self.menu_items(watcher, item)],
                         [(text, True) for text in TEXTS])

        # What hosts ask besides a click: nothing that shows the window or ends the shell.
        menu = watcher.menu_path(item)
        ids = [i for i, _, _ in self.menu_items(watcher, item)]
        labels = watcher.call(item, menu, MENU_INTERFACE, "GetGroupProperties",
                              GLib.Variant("(aias)", (ids, ["label"])), "(a(ia{sv}))")[0]
        self.assertEqual([props["label"] for _, props in labels], TEXTS)
        self.assertEqual(watcher.call(item, menu, MENU_INTERFACE, "AboutToShow", GLib.Variant("(i)", (0,)), "(b)"),
                         (False,))
        watcher.call(item, menu, MENU_INTERFACE, "Event",
                     GLib.Variant("(isvu)", (ids[2], "hovered", GLib.Variant("s", ""), 0)))
        with self.assertRaises(GLib.Error):
            watcher.click(item, max(ids) + 1)
        watcher.call(item, "/StatusNotifierItem", ITEM_INTERFACE, "Scroll", GLib.Variant("(is)", (3, "vertical")))
        watcher.activate(item, "SecondaryActivate")
        self.assertIsNone(shell.poll())

        # A host without menus of its own asks for ours at a point.
        watcher.activate(item, "ContextMenu", 300, 300)

        def popup():
            return [w for w, title in self.display.visible_windows(APP_CLASS) if title != "Velmo"]
        wait_until(popup, 10, what="the menu at the host's point")
        self.assertFalse(self.mapped(wid))
        self.display.key("Escape")

        watcher.activate(item)
        wait_until(lambda: self.mapped(wid), 10, what="the window shown by Activate")

        quit_id = self.menu_items(watcher, item)[2][0]
        watcher.click(item, quit_id)
        self.assertEqual(self.wait_exit(shell, 15), 0)
        self.assertFalse(pid_running(sidecar), "the sidecar outlived the shell")
        wait_until(lambda: ("unregistered", item) in watcher.history(), 10, what="the item gone from the host")

    def test_restart_removes_the_item_before_the_new_copy_registers(self):
        watcher = self.watcher()
        env_file = os.path.join(self.tmp, "sidecar.env")
        old = self.start_shell(VELMO_SERVER_ENV_FILE=env_file)
        self.navigation_port()
        first = watcher.wait_item()
        restart_id = self.menu_items(watcher, first)[1][0]
        watcher.click(first, restart_id)
        self.assertEqual(self.wait_exit(old, 30), 0)

        self.navigation_port(2)
        new_shell = self.track_pid(int(self.read_env(env_file)["VELMO_PARENT_PID"]))
        second = f"org.kde.StatusNotifierItem-{new_shell}-1"
        wait_until(lambda: ("registered", second) in watcher.history(), 20, what="the new copy's item")
        history = watcher.history()
        self.assertLess(history.index(("unregistered", first)), history.index(("registered", second)))
        self.assertEqual(watcher.registered(), [second])

        watcher.click(second, self.menu_items(watcher, second)[2][0])
        wait_until(lambda: not pid_running(new_shell), 30, what="the new copy's exit")

    def test_follows_watchers_and_hosts_that_come_and_go(self):
        self.start_shell(VELMO_SERVER_NO_ANNOUNCE="1")
        self.main_window()
        wait_until(self.xembed_icons, 15, what="the XEmbed icon without a watcher")

        # A watcher without a host (a panel still starting): nothing would show the item.
        watcher = self.watcher(host=False)
        time.sleep(1)
        self.assertEqual(watcher.registered(), [])
        self.assertTrue(self.xembed_icons())

        watcher.set_host(True)
        item = watcher.wait_item()
        wait_until(lambda: not self.xembed_icons(), 10, what="the XEmbed icon gone once the item shows")

        # The panel ends: the icon goes back to the XEmbed tray.
        watcher.close()
        wait_until(self.xembed_icons, 15, what="the XEmbed icon back")

        again = self.watcher()
        self.assertEqual(again.wait_item(), item)
        wait_until(lambda: not self.xembed_icons(), 10, what="one icon only")


if __name__ == "__main__":
    unittest.main()
