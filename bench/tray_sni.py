#!/usr/bin/env python3
"""The tray's three roads as a StatusNotifierItem against the XEmbed icon, alternated in one
run on the same display, bus and XEmbed host (trayer):

  start  exec -> the item registered with the watcher | the icon embedded in the tray
  show   Activate -> window `main` viewable           | a left click on the icon -> the same
  quit   Event(quit, "clicked") -> the shell ended    | a click on "退出" -> the same

The SNI rounds run a small watcher with a host (tests/e2e/sni_host.py); the XEmbed rounds
run none, so the shell falls back. With --base-bin, the XEmbed rounds of an older build
(the shell before the StatusNotifierItem) run alternately too. X state is polled every
5 ms, so XEmbed figures carry that sampling (and xdotool's start for the clicks); the
watcher hears the registration itself. Prints every round, the medians and the ratios
to the XEmbed road.

    python3 bench/tray_sni.py [--rounds 7] [--base-bin DIR]       (needs python3-gi)
"""

import argparse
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
    exe = "velmo-desktop"
    tray_class = None  # the harness's: the shell's own class
    menu_class = None

    def runTest(self):  # unittest needs one; the bench calls the roads itself
        pass

    def viewable(self, wid):
        return self.display.map_state(wid) == "IsViewable"

    def embedded(self):
        for wid in self.display.xembed_icons(*([self.tray_class] if self.tray_class else [])):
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

    def popup_menu(self):
        if not self.menu_class:
            return super().popup_menu()

        def menu():
            for wid, title in self.display.visible_windows(self.menu_class):
                if title != "Velmo":
                    return self.display.geometry(wid)
            return None
        return wait_until(menu, 10, what="the tray menu")

    def xembed(self):
        start = time.monotonic()
        shell = self.start_shell(self.exe, VELMO_SERVER_NO_ANNOUNCE="1")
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


def one(kind, base_bin):
    road = Roads()
    if kind == "base":
        # Before the one app id: its own class, and the tray icon's window named main-tray.
        road.exe = os.path.join(base_bin, "velmo-desktop")
        road.tray_class = "^main-tray$"
        road.menu_class = "velmo-desktop"
    road.setUp()
    try:
        return road.sni() if kind == "sni" else road.xembed()
    finally:
        road.tearDown()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--base-bin", help="the bin folder of an older build, whose XEmbed road runs too")
    args = parser.parse_args()
    kinds = ["xembed", "sni"] + (["base"] if args.base_bin else [])
    figures = {kind: [] for kind in kinds}
    for _ in range(args.rounds):  # alternated, so all see the same machine
        for kind in kinds:
            figures[kind].append([v * 1000 for v in one(kind, args.base_bin)])
    for i, road in enumerate(("start", "show", "quit")):
        medians = {}
        for kind in kinds:
            values = [f[i] for f in figures[kind]]
            medians[kind] = statistics.median(values)
            print(f"{road:5} {kind:6} ms: " + " ".join(f"{v:.0f}" for v in values))
        print(f"{road:5} medians " + ", ".join(f"{kind} {medians[kind]:.0f} ms" for kind in kinds) + "; ratio sni/xembed "
              f"{medians['sni'] / medians['xembed']:.2f}" +
              (f", sni/base {medians['sni'] / medians['base']:.2f}" if args.base_bin else ""))


if __name__ == "__main__":
    main()
