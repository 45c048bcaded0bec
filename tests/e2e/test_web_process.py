"""Window `main` when its web process dies (a crash, the OOM killer): the page is loaded
again, a web process that keeps dying gets a page that says so, and a sidecar that ends
afterwards still takes its page along."""

import os
import signal
import time
import unittest

from harness import PageServer, ShellTest, kill_pid, pixel, process_tree, program_name, wait_until

# Calls the shell once it has loaded, then reports the answer: each report is one load of
# the page that the channel serves.
PAGE = """<!doctype html>
<html><body style="background:#ffffff"><script>
window.__velmo.invoke('plugin:app|version').then(v => ({ ok: v }), e => ({ err: String(e) }))
  .then(answer => fetch('/report', { method: 'POST', body: JSON.stringify(answer) }));
</script></body></html>
"""
GONE_COLOUR = "#0b0d12"  # the pages that stand in for one the window cannot show


def start_time(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[19])
    except (OSError, IndexError, ValueError):
        return -1


class WebProcessTest(ShellTest):
    window_manager = True

    def web_process(self, shell, not_one_of=()):
        """The web process that serves window `main`: the newest WebKitWebProcess below the
        shell, once one runs that is not in `not_one_of`."""
        def newest():
            found = [p for p in process_tree(shell.pid)
                     if p not in not_one_of and program_name(p) == "WebKitWebProces"]
            return max(found, key=start_time) if found else None
        return wait_until(newest, 30, what="the window's web process")

    def kill_web_process(self, shell, killed):
        pid = self.web_process(shell, killed)
        kill_pid(pid)
        killed.append(pid)
        return pid

    def start_on_test_page(self):
        server = PageServer(PAGE)
        self.addCleanup(server.close)
        # The sidecar never announces: nothing navigates window main away from the test's page.
        shell = self.start_shell(exe="velmo-desktop-testhooks", VELMO_TEST_PAGE_URL=server.url,
                                 VELMO_SERVER_NO_ANNOUNCE="1", VELMO_TEST_PORT_WAIT_MS="3600000")
        return shell, server

    def reports(self, server, count):
        def enough():
            with server._lock:
                return list(server.reports) if len(server.reports) >= count else None
        return wait_until(enough, 30, what=f"load {count} of the page")

    def test_a_killed_web_process_gets_its_page_loaded_again(self):
        shell, server = self.start_on_test_page()
        self.assertEqual(self.reports(server, 1), [{"err": "Command version not found"}])
        killed = []
        self.kill_web_process(shell, killed)
        self.wait_for_log(f"主窗口网页进程已结束（崩溃），重新载入 {server.url}", what="the reload")
        # The page runs again in a new web process, and its calls are answered.
        self.assertEqual(self.reports(server, 2)[1], {"err": "Command version not found"})
        self.assertNotIn(self.web_process(shell), killed)
        self.assertIsNone(shell.poll())

    def test_a_web_process_that_keeps_dying_gets_a_page_that_says_so(self):
        shell, server = self.start_on_test_page()
        wid = self.wait_viewable()
        self.reports(server, 1)
        killed = []
        for load in (2, 3):
            self.kill_web_process(shell, killed)
            self.reports(server, load)
        self.kill_web_process(shell, killed)
        self.wait_for_log(f"主窗口网页进程一分钟内已结束 3 次（崩溃），不再重新载入 {server.url}",
                          what="the page given up")
        shot = os.path.join(self.tmp, "window.png")
        wait_until(lambda: pixel(self.display.screenshot(shot, wid), 40, 40) == GONE_COLOUR, 20,
                   what="the page that says the page keeps stopping")
        time.sleep(1.0)
        with server._lock:
            self.assertEqual(len(server.reports), 3, "the page is not loaded a fourth time")
        self.assertEqual(len([m for m in self.log_messages() if m.startswith("主窗口网页进程")]), 3)
        self.assertIsNone(shell.poll())

    def test_a_sidecar_that_ends_after_a_reload_still_takes_its_page_along(self):
        shell = self.start_shell()
        sidecar = self.sidecar_pid()
        port = self.navigation_port()
        page = f"http://127.0.0.1:{port}/"
        self.wait_for_log("velmo-server: GET /", what="the sidecar's page")
        self.kill_web_process(shell, [])
        self.wait_for_log(f"主窗口网页进程已结束（崩溃），重新载入 {page}", what="the reload")
        wait_until(lambda: self.log_messages().count("velmo-server: GET /") >= 2, 20, what="the page loaded again")
        # Ended from outside, as by a crash: for the shell it ended by itself.
        os.kill(sidecar, signal.SIGKILL)
        self.wait_for_log(f"主窗口离开页面 {page}：sidecar 已结束，该端口无人监听", what="the page left")
        self.assertIsNone(shell.poll())


if __name__ == "__main__":
    unittest.main()
