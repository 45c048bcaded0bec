#!/usr/bin/env python3
"""The tray's three roads as a StatusNotifierItem against the XEmbed icon, alternated in one
run on the same display, bus and XEmbed host (trayer):

  start  exec -> the item registered with the watcher | the icon embedded in the tray
  show   Activate -> window `main` viewable           | a left click on the icon -> the same
  quit   Event(quit, "clicked") -> the shell ended    | a click on "退出" -> the same

The SNI rounds run a small watcher with a host (tests/e2e/sni_host.py); the XEmbed rounds
run none, so the shell falls back. X state is polled every 5 ms, so XEmbed figures carry
that sampling (and xdotool's start for the clicks); the watcher hears the registration
itself. Prints every round, the medians and the ratio SNI / XEmbed.

    python3 bench/tray_sni.py [rounds]          (default 7; needs python3-gi)
"""

import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../tests/e2e"))
from harness import wait_until  # noqa: E402
from sni_host import Watcher  # noqa: E402
from test_tray import TrayTest  # noqa: E402

POLL = 0.005


class Roads(TrayTest):
    session_bus = True

    def runTest(self):  # unittest needs one; the bench calls the roads itself
        pass

    def viewable(self, wid):
        return self.display.map_state(wid) == "IsViewable"

    def embedded(self):
        for wid in self.display.xembed_icons():
            x, y, w, h = self.display.geometry(wid)
            if w > 1 and x >= 0:
                return x + w // 2, y + h // 2
        return None

    def sni(self):
        watcher = Watcher(self.bus.address)
        try:
            start = time.monotonic()
            shell = self.start_shell(VELMO_SERVER_NO_ANNOUNCE="1")
            item = wait_until(lambda: (watcher.registered() or [None])[0], 30, POLL, "the item")
            registered = time.monotonic() - start
            wid = self.main_window()

            start = time.monotonic()
            watcher.activate(item)
            wait_until(lambda: self.viewable(wid), 20, POLL, "the window")
            shown = time.monotonic() - start

            quit_id = watcher.layout(item)[1][2][2][0]
            start = time.monotonic()
            watcher.click(item, quit_id)
            shell.wait(30)
            ended = time.monotonic() - start
            return registered, shown, ended
        finally:
            watcher.close()

    def xembed(self):
        start = time.monotonic()
        shell = self.start_shell(VELMO_SERVER_NO_ANNOUNCE="1")
        x, y = wait_until(self.embedded, 30, POLL, "the icon")
        registered = time.monotonic() - start
        wid = self.main_window()

        start = time.monotonic()
        self.display.click(x, y, 1)
        wait_until(lambda: self.viewable(wid), 20, POLL, "the window")
        shown = time.monotonic() - start

        self.display.click(x, y, 3)
        item = self.menu_item(self.popup_menu(), 2)
        start = time.monotonic()
        self.display.click(*item, 1)
        shell.wait(30)
        ended = time.monotonic() - start
        return registered, shown, ended


def one(kind):
    road = Roads()
    road.setUp()
    try:
        return road.sni() if kind == "sni" else road.xembed()
    finally:
        road.tearDown()


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    figures = {"sni": [], "xembed": []}
    for _ in range(rounds):  # alternated, so both see the same machine
        for kind in ("xembed", "sni"):
            figures[kind].append([v * 1000 for v in one(kind)])
    for i, road in enumerate(("start", "show", "quit")):
        medians = {}
        for kind in ("xembed", "sni"):
            values = [f[i] for f in figures[kind]]
            medians[kind] = statistics.median(values)
            print(f"{road:5} {kind:6} ms: " + " ".join(f"{v:.0f}" for v in values))
        print(f"{road:5} median xembed {medians['xembed']:.0f} ms, sni {medians['sni']:.0f} ms, "
              f"ratio {medians['sni'] / medians['xembed']:.2f}")


if __name__ == "__main__":
    main()
