import os
import signal
import unittest

from harness import ShellTest, colours, image_size, pixel, socket_answers, wait_until

BACKGROUND = "#0b0d12"  # the placeholder page's background
SOCKET = "app.velmo.desktop.sock"


class SecondStart(ShellTest):
    def start_running_copy(self, name="first"):
        """A first copy that is ready to take hand-overs; returns it and its window id. Its
        sidecar never announces a port, so only the hand-over shows the window."""
        shell = self.start_shell(name=name, VELMO_SERVER_NO_ANNOUNCE="1")
        wid = self.main_window()
        wait_until(lambda: socket_answers(self.instance_file(SOCKET)), what="the running copy's socket")
        return shell, wid

    def start_second(self, name="second", args=("--ignored", "arg")):
        """Starts another copy and returns its exit code."""
        return self.start_shell(name=name, args=args).wait(30)

    def wait_mapped(self, wid, mapped=True):
        want = "IsViewable" if mapped else "IsUnMapped"
        wait_until(lambda: self.display.map_state(wid) == want, 15, what=f"window {wid} {want}")

    def shows_placeholder(self, wid):
        shot = self.display.screenshot(os.path.join(self.tmp, "window.png"), wid)
        width, height = image_size(shot)
        corners = {pixel(shot, x, y) for x in (2, width - 3) for y in (2, height - 3)}
        centre = colours(shot, width // 2 - 150, height // 2 - 40, 300, 80)
        return corners == {BACKGROUND} and bool(centre - {BACKGROUND})


class SecondStartWithoutWindowManager(SecondStart):
    def test_second_start_exits_zero_and_the_running_copy_shows_its_page(self):
        first, wid = self.start_running_copy()
        self.assertEqual(self.display.map_state(wid), "IsUnMapped")

        second = self.start_shell(name="second", args=("--ignored", "arg"))
        self.assertEqual(second.wait(30), 0)
        self.assertEqual(self.stdout_of(second) + self.stderr_of(second), "", "the second copy says nothing")
        self.wait_mapped(wid)
        self.assertEqual(self.display.windows("Velmo"), [wid], "the second copy made no window")
        wait_until(lambda: self.shows_placeholder(wid), 20, interval=0.3, what="the placeholder page")
        self.assertIsNone(first.poll())

    def test_a_killed_copy_does_not_keep_the_next_one_from_running(self):
        first, _ = self.start_running_copy()
        first.send_signal(signal.SIGKILL)
        first.wait(10)
        self.assertTrue(os.path.exists(self.instance_file(SOCKET)), "the killed copy left its socket file")
        # The server may hand the next client the same window id: wait until the old one is gone.
        wait_until(lambda: not self.display.windows("Velmo"), what="the killed copy's window to go")

        # The next copy becomes the running one: it stays, and a further start hands over to it.
        successor = self.start_shell(name="successor", VELMO_SERVER_NO_ANNOUNCE="1")
        wid = self.main_window()
        wait_until(lambda: socket_answers(self.instance_file(SOCKET)), what="the successor's socket")
        self.assertEqual(self.start_second(), 0)
        self.wait_mapped(wid)
        self.assertIsNone(successor.poll())


class OneCopyPerDataDirectory(SecondStart):
    def test_copies_with_and_without_a_runtime_folder_meet_on_one_data_directory(self):
        first, wid = self.start_running_copy()
        second = self.start_shell(name="second", unset=("XDG_RUNTIME_DIR",))
        self.assertEqual(second.wait(30), 0, "a second copy on the same data directory hands over")
        self.wait_mapped(wid)
        self.assertEqual(self.log_messages().count("———— 桌面壳启动 ————"), 1, "one log writer")
        self.assertIsNone(first.poll())

    def test_the_data_directory_and_the_log_are_private(self):
        self.start_running_copy()
        self.assertEqual(os.stat(self.data_dir).st_mode & 0o777, 0o700)
        self.assertEqual(os.stat(self.log_path).st_mode & 0o777, 0o600)


class CloseHidesTheWindow(SecondStart):
    window_manager = True

    def test_close_button_hides_the_window_and_the_shell_keeps_running(self):
        first, wid = self.start_running_copy()
        self.assertEqual(self.start_second(), 0)
        self.wait_mapped(wid)

        self.display.close_with_keys(wid)
        # The window answers a ping: the shell has handled the close and still holds it.
        self.display.probe().ping(wid)
        self.assertIsNone(first.poll(), "closing the window does not end the shell")
        self.assertEqual(self.display.windows("Velmo"), [wid], "the window is hidden, not destroyed")

        self.assertEqual(self.start_second(name="third"), 0)
        self.wait_mapped(wid)


if __name__ == "__main__":
    unittest.main()
