#!/usr/bin/env python3
"""Quit and restart from the tray menu, timed from the click on the item:

  quit     the click on "退出" -> the shell's process has ended (its sidecar ends at once on
           SIGKILL);
  restart  the click on "重启应用" -> the new copy's window shown on the new sidecar's page
           (mapped, and a screenshot shows the stand-in sidecar's page colour).

Runs under a private Xvfb with openbox and trayer, like the end-to-end tests; prints the
medians. Screenshots are polled, so restart figures carry up to ~50 ms of sampling.

    python3 bench/tray_roads.py [runs]          (default 7)
"""

import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../tests/e2e"))
from harness import colours, pid_running, wait_until  # noqa: E402
from test_tray import TrayTest  # noqa: E402

PAGE_COLOUR = "#1f6f5c"  # the stand-in sidecar's page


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

    def quit_once(self):
        shell, menu = self.ready_shell()
        start = time.monotonic()
        self.display.click(*self.menu_item(menu, 2), 1)
        shell.wait(30)
        return time.monotonic() - start

    def restart_once(self):
        env_file = os.path.join(self.tmp, "sidecar.env")
        old, menu = self.ready_shell(VELMO_SERVER_ENV_FILE=env_file)
        start = time.monotonic()
        self.display.click(*self.menu_item(menu, 1), 1)

        # The X server may give the new copy's window the old one's id, so the old copy's
        # end tells the two apart.
        def new_page_shown():
            if old.poll() is None:
                return False
            for wid in self.display.windows("Velmo"):
                if self.display.map_state(wid) != "IsViewable":
                    continue
                shot = self.display.screenshot(os.path.join(self.tmp, "restart.png"), wid)
                if colours(shot, 10, 10, 4, 4) == {PAGE_COLOUR}:
                    return True
            return False

        wait_until(new_page_shown, 60, interval=0.01, what="the new copy's page")
        elapsed = time.monotonic() - start
        if os.environ.get("BENCH_PHASES"):
            print(self.phases, file=sys.stderr)
        new_shell = self.track_pid(int(self.read_env(env_file)["VELMO_PARENT_PID"]))
        self.choose(2)
        wait_until(lambda: not pid_running(new_shell), 30, what="the new copy's exit")
        return elapsed


def one(kind):
    road = Roads()
    road.setUp()
    try:
        return road.quit_once() if kind == "quit" else road.restart_once()
    finally:
        road.tearDown()


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    quits, restarts = [], []
    for _ in range(runs):  # alternated, so both see the same machine
        quits.append(one("quit") * 1000)
        restarts.append(one("restart") * 1000)
    print("quit, ms:    " + " ".join(f"{v:.0f}" for v in quits))
    print("restart, ms: " + " ".join(f"{v:.0f}" for v in restarts))
    print(f"median quit {statistics.median(quits):.0f} ms, median restart {statistics.median(restarts):.0f} ms")


if __name__ == "__main__":
    main()
