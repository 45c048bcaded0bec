import os
import signal
import unittest

from harness import APP_CLASS, ShellTest, colours, pid_running, wait_until


class TrayTest(ShellTest):
    window_manager = True
    tray = True

    def tray_icon(self):
        """The centre of the shell's icon in the tray, once it is embedded there."""
        def embedded():
            for wid in self.display.xembed_icons():
                x, y, w, h = self.display.geometry(wid)
                if w > 1 and x >= 0:
                    return x + w // 2, y + h // 2
            return None
        return wait_until(embedded, 15, what="the tray icon")

    def popup_menu(self):
        """The shell's open pop-up menu: (x, y, width, height)."""
        def menu():
            for wid, title in self.display.visible_windows(APP_CLASS):
                if title != "Velmo":
                    return self.display.geometry(wid)
            return None
        return wait_until(menu, 10, what="the tray menu")

    def menu_item(self, menu, index, count=3):
        x, y, w, h = menu
        return x + w // 2, y + h * (2 * index + 1) // (2 * count)

    def start_hidden(self):
        """A shell whose sidecar never announces a port: only the tray shows its window."""
        return self.start_shell(VELMO_SERVER_NO_ANNOUNCE="1")

    def mapped(self, wid):
        return self.display.map_state(wid) == "IsViewable"

    def test_icon_shows_the_window_and_closing_hides_it(self):
        shell = self.start_hidden()
        wid = self.main_window()
        x, y = self.tray_icon()
        path = self.display.screenshot(os.path.join(self.tmp, "tray.png"))
        self.assertGreater(len(colours(path, x - 6, y - 6, 12, 12)), 2, "the icon shows an image")
        self.assertFalse(self.mapped(wid))

        self.display.click(x, y, 1)
        wait_until(lambda: self.mapped(wid), 10, what="the window shown by a left click")

        self.display.close_with_keys(wid)
        self.assertIsNone(shell.poll())

        self.display.click(x, y, 1)
        wait_until(lambda: self.mapped(wid), 10, what="the window back after another left click")
        shot = self.display.screenshot(os.path.join(self.tmp, "again.png"), wid)
        wait_until(lambda: colours(self.display.screenshot(shot, wid), 2, 2, 4, 4) == {"#0b0d12"}, 10,
                   what="the placeholder page still shown")

    def test_right_click_opens_the_menu_without_showing_the_window(self):
        self.start_hidden()
        wid = self.main_window()
        x, y = self.tray_icon()
        self.display.click(x, y, 3)
        menu = self.popup_menu()
        path = self.display.screenshot(os.path.join(self.tmp, "menu.png"))
        self.assertGreater(len(colours(path, menu[0], menu[1], menu[2], menu[3])), 2, "the items show text")
        self.menu_shot = path
        self.assertFalse(self.mapped(wid))

        self.display.click(*self.menu_item(menu, 0), 1)  # open
        wait_until(lambda: self.mapped(wid), 10, what="the window shown by open")

    def test_without_a_session_bus_the_icon_is_the_xembed_one(self):
        # No address and nothing at $XDG_RUNTIME_DIR/bus: the shell starts no bus to look
        # for a host there.
        self.start_shell(VELMO_SERVER_NO_ANNOUNCE="1", unset=("DBUS_SESSION_BUS_ADDRESS",))
        wid = self.main_window()
        x, y = self.tray_icon()
        self.display.click(x, y, 1)
        wait_until(lambda: self.mapped(wid), 10, what="the window shown by a left click")

    def choose(self, index):
        x, y = self.tray_icon()
        self.display.click(x, y, 3)
        self.display.click(*self.menu_item(self.popup_menu(), index), 1)

    def test_quit_ends_the_sidecar_and_then_the_shell_with_code_zero(self):
        # A sidecar that ignores its parent would outlive a shell that did not stop it.
        shell = self.start_shell(VELMO_SERVER_IGNORE_PARENT="1")
        sidecar = self.sidecar_pid()
        self.navigation_port()
        self.wait_viewable()
        self.choose(2)  # quit
        self.assertEqual(self.wait_exit(shell, 15), 0)
        self.assertFalse(pid_running(sidecar), "the sidecar outlived the shell")
        # The end is logged only when the output task got to it before the process ended.
        ends = [m for m in self.log_messages() if m.startswith("sidecar 进程结束 ")]
        self.assertIn(ends, ([], ["sidecar 进程结束 code=None signal=Some(9)"]))

    def test_restart_starts_a_fresh_running_copy_with_a_fresh_sidecar(self):
        env_file = os.path.join(self.tmp, "sidecar.env")
        old = self.start_shell(args=("--kept", "two"), VELMO_SERVER_IGNORE_PARENT="1",
                               VELMO_SERVER_ENV_FILE=env_file)
        old_sidecar = self.sidecar_pid()
        self.navigation_port()
        self.wait_viewable()
        self.choose(1)  # restart
        self.assertEqual(self.wait_exit(old, 30), 0)
        self.assertFalse(pid_running(old_sidecar), "the old sidecar outlived its shell")

        new_sidecar = self.sidecar_pid(2)
        self.navigation_port(2)
        new_shell = self.track_pid(int(self.read_env(env_file)["VELMO_PARENT_PID"]))
        self.assertNotEqual(new_shell, old.pid)
        with open(f"/proc/{new_shell}/cmdline", "rb") as f:
            self.assertEqual(f.read().split(b"\0")[1:-1], [b"--kept", b"two"])
        self.wait_viewable()

        # The new copy is the running instance: a further start hands over to it.
        third = self.start_shell(name="third", VELMO_SERVER_NO_ANNOUNCE="1")
        self.assertEqual(self.wait_exit(third, 30), 0)
        self.assertTrue(pid_running(new_shell))

        self.choose(2)  # quit the new copy through its own tray icon
        wait_until(lambda: not pid_running(new_shell), 30, what="the new copy's exit")
        self.assertFalse(pid_running(new_sidecar))


if __name__ == "__main__":
    unittest.main()


class WithoutTrayHost(ShellTest):
    """No tray host runs: the icon waits unseen, and the shell still starts, shows its
    page and can be ended."""

    def test_runs_and_a_signal_quits_it_stopping_the_sidecar_first(self):
        shell = self.start_shell(VELMO_SERVER_IGNORE_PARENT="1")
        sidecar = self.sidecar_pid()
        self.navigation_port()
        self.wait_viewable()
        shell.send_signal(signal.SIGTERM)
        self.assertEqual(self.wait_exit(shell, 15), 0)
        self.assertFalse(pid_running(sidecar), "the sidecar outlived the shell")
