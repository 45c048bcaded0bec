#!/usr/bin/env python3
"""Quit and restart from the tray menu, timed from the click on the item:

  quit     the click on "退出" -> the shell's process has ended (its sidecar ends at once on
           SIGKILL);
  signal   SIGTERM, the same quit road from outside -> the shell's process has ended;
  restart  the click on "重启应用" -> the old copy's exit, and -> the new copy's window shown
           on the new sidecar's page (mapped, and a pixel of it has the stand-in sidecar's
           page colour);
  start    a cold start, exec -> the page shown in the same way.

Runs under a private Xvfb with openbox and trayer, like the end-to-end tests; prints the
medians. The pixel is polled through the X probe every few milliseconds.

    python3 bench/tray_roads.py [runs]          (default 7)
"""

import os
import select
import signal
import subprocess
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../tests/e2e"))
from harness import colours, pid_running, wait_until  # noqa: E402
from test_tray import TrayTest  # noqa: E402

PAGE_COLOUR = "#1f6f5c"  # the stand-in sidecar's page


def wait_exit_exactly(proc, timeout=30):
    """Returns as the process ends (Popen.wait with a timeout polls up to 50 ms apart)."""
    fd = os.pidfd_open(proc.pid)
    try:
        if not select.select([fd], [], [], timeout)[0]:
            raise AssertionError("the shell did not end")
    finally:
        os.close(fd)
    proc.wait()


class Roads(TrayTest):
    def runTest(self):  # unittest needs one; the bench calls the roads itself
        pass

    def ready_shell(self, **env):
        shell = self.start_shell(**env)
        self.navigation_port()
        self.wait_viewable()
        x, y = self.tray_icon()
        self.display.click(x, y, 3)
        return shell, self.popup_menu()

    def press_item(self, menu, index):
        """Points at a menu item and presses the button; releases it (the item acts on the
        release) through the X probe and returns the time just before."""
        x, y = self.menu_item(menu, index)
        probe = self.display.probes[0] if self.display.probes else self.display.probe()
        self.display.x(["xdotool", "mousemove", "--sync", str(x), str(y), "mousedown", "1"])
        start = time.monotonic()
        probe.release(1)
        return start

    def quit_once(self):
        shell, menu = self.ready_shell()
        start = self.press_item(menu, 2)
        wait_exit_exactly(shell)
        return time.monotonic() - start

    def signal_once(self):
        shell, _ = self.ready_shell()
        start = time.monotonic()
        shell.send_signal(signal.SIGTERM)
        wait_exit_exactly(shell)
        return time.monotonic() - start

    def page_shown(self, probe, since, ready=lambda: True):
        """Polls until a window titled "Velmo", created after `since`, is mapped and shows
        the stand-in sidecar's page colour; the time it first did."""
        def shown():
            if not ready():
                return None
            with probe._cond:
                events = probe.events[since:]
            named = {e[1] for e in events if e[0] == "name" and e[3] == "Velmo"}
            for xid in named:
                states = [e[0] for e in events if e[1] == xid and e[0] in ("map", "unmap", "destroy")]
                if states and states[-1] == "map" and probe.pixel(xid, 10, 10) == PAGE_COLOUR:
                    return time.monotonic()
            return None
        return wait_until(shown, 60, interval=0.002, what="the page shown")

    def restart_once(self):
        """(click -> old copy's exit, click -> new copy's page shown)."""
        env_file = os.path.join(self.tmp, "sidecar.env")
        old, menu = self.ready_shell(VELMO_SERVER_ENV_FILE=env_file)
        probe = self.display.probe()
        since = probe.mark()
        start = self.press_item(menu, 1)
        exited = []

        # The X server may give the new copy's window the old one's id, so the old copy's
        # end tells the two apart.
        def old_gone():
            if not exited and old.poll() is not None:
                exited.append(time.monotonic())
            return bool(exited)

        shown = self.page_shown(probe, since, old_gone)
        new_shell = self.track_pid(int(self.read_env(env_file)["VELMO_PARENT_PID"]))
        self.choose(2)
        wait_until(lambda: not pid_running(new_shell), 30, what="the new copy's exit")
        return exited[0] - start, shown - start

    def start_once(self):
        """A cold start: exec -> the page shown, measured as the restart's page is."""
        probe = self.display.probe()
        since = probe.mark()
        start = time.monotonic()
        self.start_shell()
        return self.page_shown(probe, since) - start


def one(kind):
    road = Roads()
    road.setUp()
    try:
        return getattr(road, kind + "_once")()
    finally:
        road.tearDown()


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    kinds = ("quit", "signal", "restart", "start")
    times = {kind: [] for kind in kinds}
    for _ in range(runs):  # alternated, so all see the same machine
        for kind in kinds:
            times[kind].append(one(kind))
    ms = lambda values: " ".join(f"{v * 1000:.0f}" for v in values)
    med = lambda values: statistics.median(values) * 1000
    exits = [r[0] for r in times["restart"]]
    pages = [r[1] for r in times["restart"]]
    print("quit, ms:                 " + ms(times["quit"]))
    print("SIGTERM, ms:              " + ms(times["signal"]))
    print("restart -> old exit, ms:  " + ms(exits))
    print("restart -> new page, ms:  " + ms(pages))
    print("cold exec -> page, ms:    " + ms(times["start"]))
    quit_ratio = statistics.median(q / s for q, s in zip(times["quit"], times["signal"]))
    # The aim: a restart's page no later than the old copy's exit plus 1.1x a cold start.
    restart_ratio = statistics.median((p - e) / c for p, e, c in zip(pages, exits, times["start"]))
    print(f"median quit {med(times['quit']):.0f} ms, SIGTERM {med(times['signal']):.0f} ms"
          f" (quit/SIGTERM {quit_ratio:.2f}, median of per-run ratios)")
    print(f"median restart -> page {med(pages):.0f} ms, of it old exit {med(exits):.0f} ms;"
          f" cold exec -> page {med(times['start']):.0f} ms;"
          f" (restart page - old exit) / cold {restart_ratio:.2f} (median of per-run ratios)")


if __name__ == "__main__":
    main()
