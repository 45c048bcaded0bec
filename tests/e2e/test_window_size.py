"""Window main's minimum size, 900 by 600 for its page: on X11 with the window manager's
frame, and on Wayland (weston), where GTK draws the frame and its shadow itself."""

import re
import unittest

from harness import PageServer, ShellTest, Weston, wait_until

MIN = (900, 600)

# Reports the page's own viewport on load and after every resize.
SIZE_PAGE = """<!doctype html>
<html><body><script>
const report = () => fetch('/report', { method: 'POST',
  body: JSON.stringify({ width: window.innerWidth, height: window.innerHeight }) });
window.addEventListener('resize', report);
report();
</script></body></html>
"""


class X11MinimumSizeTest(ShellTest):
    window_manager = True

    def test_the_page_is_never_smaller_than_the_minimum(self):
        server = PageServer(SIZE_PAGE)
        self.addCleanup(server.close)
        shell = self.start_shell(exe="velmo-desktop-testhooks", VELMO_TEST_PAGE_URL=server.url,
                                 VELMO_SERVER_NO_ANNOUNCE="1", VELMO_TEST_PORT_WAIT_MS="3600000")
        wid = self.wait_viewable()
        self.assertEqual(server.report(), {"width": 1200, "height": 800})
        # The window manager's frame lies outside the client window the hints describe.
        self.assertEqual(self.display.normal_hints(wid).get("program specified minimum size"), MIN)

        # The window manager holds a resize to the window's minimum.
        self.display.x(["xdotool", "windowsize", str(wid), "300", "200"])
        shrunk = wait_until(lambda: next((r for r in server.reports[1:]), None), 20,
                            what="the page's size after the resize")
        self.assertEqual((shrunk["width"], shrunk["height"]), MIN)

        shell.terminate()
        self.assertEqual(self.wait_exit(shell, 15), 0)


class WaylandMinimumSizeTest(ShellTest):
    def test_the_minimum_asked_for_leaves_the_page_its_minimum(self):
        weston = Weston(self.display, self.runtime_dir, self.tmp)
        self.addCleanup(weston.close)  # after the shell has ended
        if weston.error:
            self.skipTest(weston.error)
        shell = self.start_shell(unset=("DISPLAY",), GDK_BACKEND="wayland", WAYLAND_DISPLAY=Weston.SOCKET,
                                 WAYLAND_DEBUG="1")
        # The client's side of the protocol: the limits are sent before the first frame.
        asked = re.compile(r"-> xdg_toplevel@\d+\.set_min_size\((\d+), (\d+)\)")

        def minimum():
            err = self.stderr_of(shell)
            sizes = asked.findall(err)
            return sizes and tuple(int(n) for n in sizes[-1])
        try:
            min_size = wait_until(minimum, 60, what="the window's minimum size on Wayland")
        except AssertionError as timed_out:
            raise AssertionError(f"{timed_out}; {self.shells_said()}") from None
        self.assertIn('set_title("Velmo")', self.stderr_of(shell))
        # Window-geometry units leave out the shadow and take in GTK's header bar.
        self.assertGreaterEqual(min_size[0], MIN[0])
        self.assertGreaterEqual(min_size[1], MIN[1])

        shell.terminate()
        self.assertEqual(self.wait_exit(shell, 15), 0)


if __name__ == "__main__":
    unittest.main()
