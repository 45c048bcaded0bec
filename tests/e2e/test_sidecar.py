"""The sidecar's life through the real shell: launch, log, environment, navigation,
fallback, quit, restart, early end and a missing program."""

import fcntl
import ipaddress
import os
import re
import shutil
import signal
import socket
import stat
import tempfile
import time
import unittest
import urllib.error
import urllib.request

from harness import (BIN_DIR, SOURCE_DIR, PageServer, RecordingOpener, ShellTest, Stranger, colours, pid_running,
                     pixel, wait_until)

BANNER = "———— 桌面壳启动 ————"
PAGE_COLOUR = "#1f6f5c"  # the stand-in sidecar's page
PLACEHOLDER_COLOUR = "#0b0d12"  # "Starting Velmo…", and the page that says the server is not there
TEST_BUILD = "velmo-desktop-testhooks"
FALLBACK_PORT = 45321
# The unit tests take the same lock before they bind the fallback port: one user at a time.
FALLBACK_PORT_LOCK = os.path.join(tempfile.gettempdir(), "velmo-fallback-port.lock")
# What a server of another user answers to the page's next chunk: a desktop command.
STRANGER_SCRIPT = b"window.__velmo.invoke('reveal_in_explorer', { path: '/tmp' });"
STRANGER_ANSWER = (b"HTTP/1.1 200 OK\r\nContent-Type: text/javascript\r\nConnection: close\r\n"
                   b"Content-Length: %d\r\n\r\n%s" % (len(STRANGER_SCRIPT), STRANGER_SCRIPT))


GRANTED_COLOUR = "#2a4d8f"
STRANGER_COLOUR = "#a02020"
STRANGER_PAGE_BODY = (b"<!doctype html><html><body style='margin:0;background:%s'>another user's page</body></html>"
                      % STRANGER_COLOUR.encode())
STRANGER_PAGE = (b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n"
                 b"Content-Length: %d\r\n\r\n%s" % (len(STRANGER_PAGE_BODY), STRANGER_PAGE_BODY))
# A granted page that reports now and then, and once it has reported goes to `target`.
LEAVING_PAGE = """<!doctype html><html><body style="margin:0;background:%s"><script>
let n = 0;
const report = () => fetch('/report', { method: 'POST', body: JSON.stringify({ n: ++n, href: location.href }) });
report().then(() => { location = '%%s'; });
setInterval(report, 100);
</script></body></html>""" % GRANTED_COLOUR


def is_sidecar_line(message):
    return message.startswith("velmo-server: ")


def loopback_name():
    """A name of this machine that resolves to an IPv4 loopback address, other than the
    names the shell knows by their text: the host name, else a name from /etc/hosts. The
    name and that address, or None."""
    names = [socket.gethostname()]
    try:
        with open("/etc/hosts", encoding="utf-8", errors="replace") as f:
            for line in f:
                fields = line.split("#", 1)[0].split()
                if fields and fields[0].startswith("127."):
                    names += fields[1:]
    except OSError:
        pass
    for name in names:
        bare = name.rstrip(".").lower()
        if not bare or bare == "localhost" or bare.endswith(".localhost"):
            continue
        try:
            ipaddress.ip_address(bare)
            continue
        except ValueError:
            pass
        try:
            found = socket.getaddrinfo(name, None, socket.AF_INET, socket.SOCK_STREAM)
        except OSError:
            continue
        for *_, (address, _) in found:
            if address.startswith("127."):
                return name, address
    return None


class SidecarTest(ShellTest):
    window_manager = True

    def linked_executable(self, folder, name="velmo-desktop"):
        """The shipped executable placed in another folder (hard link, else a copy)."""
        os.makedirs(folder, exist_ok=True)
        target = os.path.join(folder, name)
        try:
            os.link(os.path.join(BIN_DIR, name), target)
        except OSError:
            shutil.copy2(os.path.join(BIN_DIR, name), target)
        return target

    def test_main_road_logs_in_order_and_shows_the_sidecars_page(self):
        # A port left by an earlier run that still answers: if it survived, the shell
        # would navigate there instead of to the new sidecar.
        stale = socket.socket()
        stale.bind(("127.0.0.1", 0))
        stale.listen()
        self.addCleanup(stale.close)
        os.makedirs(self.data_dir)
        with open(os.path.join(self.data_dir, "runtime-port"), "w") as f:
            f.write(f"{stale.getsockname()[1]}\n")

        env_file = os.path.join(self.tmp, "sidecar.env")
        shell = self.start_shell(VELMO_SERVER_ENV_FILE=env_file, VELMO_DATA_DIR="/somewhere/else",
                                 VELMO_E2E_INHERITED="kept = as it is")
        pid = self.sidecar_pid()
        port = self.navigation_port()
        self.wait_for_log("velmo-server: GET /", what="the page's request")
        wid = self.wait_viewable()

        messages = self.log_messages()
        self.assertEqual(messages[0], BANNER)
        self.assertEqual(messages[1], f"桌面壳启动，数据目录 {self.data_dir}")
        self.assertEqual(messages[2], f"sidecar 已拉起 pid={pid}")
        first_sidecar_line = next(i for i, m in enumerate(messages) if is_sidecar_line(m))
        self.assertGreater(first_sidecar_line, 2)
        self.assertIn(f"velmo-server: listening on 127.0.0.1:{port}", messages)
        self.assertNotEqual(port, stale.getsockname()[1])
        self.assertLess(messages.index(f"导航主窗口 http://127.0.0.1:{port}/"), messages.index("velmo-server: GET /"))

        env = self.read_env(env_file)
        self.assertEqual(env["VELMO_OPEN_BROWSER"], "0")
        self.assertEqual(env["VELMO_DATA_DIR"], self.data_dir)  # the shell's own value replaced
        self.assertEqual(env["VELMO_WEB_DIST"], SOURCE_DIR + "/../../../apps/web/dist")
        self.assertEqual(env["VELMO_MIGRATIONS_DIR"], SOURCE_DIR + "/../../../packages/db/drizzle")
        self.assertEqual(env["VELMO_PARENT_PID"], str(shell.pid))
        self.assertEqual(env["VELMO_E2E_INHERITED"], "kept = as it is")
        self.assertEqual(env["HOME"], self.home)

        shot = self.display.screenshot(os.path.join(self.tmp, "page.png"), wid)
        wait_until(lambda: pixel(self.display.screenshot(shot, wid), 40, 40) == PAGE_COLOUR, 20,
                   what="the sidecar's page on screen")
        self.assertIsNone(shell.poll())

    def test_sidecar_above_deps_and_resources_beside_the_executable(self):
        app = os.path.join(self.tmp, "app")
        exe = self.linked_executable(os.path.join(app, "deps"))
        os.symlink(os.path.join(BIN_DIR, "velmo-server"), os.path.join(app, "velmo-server"))
        os.makedirs(os.path.join(app, "deps", "web", "dist"))
        env_file = os.path.join(self.tmp, "sidecar.env")
        self.start_shell(exe=exe, VELMO_SERVER_ENV_FILE=env_file, VELMO_SERVER_NO_ANNOUNCE="1")
        self.sidecar_pid()
        wait_until(lambda: os.path.exists(env_file), 20, what="the sidecar's environment")
        env = self.read_env(env_file)
        self.assertEqual(env["VELMO_WEB_DIST"], os.path.join(app, "deps") + "/web/dist")
        self.assertEqual(env["VELMO_MIGRATIONS_DIR"], SOURCE_DIR + "/../../../packages/db/drizzle")

    def test_missing_sidecar_program_ends_the_start_with_101(self):
        exe = self.linked_executable(os.path.join(self.tmp, "lonely"))
        shell = self.start_shell(exe=exe)
        self.assertEqual(shell.wait(30), 101)
        error = "No such file or directory (os error 2)"
        self.assertIn(f"Failed to setup app: error encountered during setup hook: {error}", self.stderr_of(shell))
        self.assertEqual(self.log_messages(),
                         [BANNER, f"桌面壳启动，数据目录 {self.data_dir}", f"sidecar 拉起失败：{error}"])

    def hold_fallback_port(self):
        """The fixed port, bound here and never listening: nobody serves it."""
        lock = open(FALLBACK_PORT_LOCK, "a")
        self.addCleanup(lock.close)
        fcntl.flock(lock, fcntl.LOCK_EX)
        held = socket.socket()
        self.addCleanup(held.close)
        held.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            held.bind(("127.0.0.1", FALLBACK_PORT))
        except OSError:
            self.skipTest(f"another process holds port {FALLBACK_PORT}")

    def test_unusable_port_file_falls_back_and_shows_what_answers_there(self):
        self.hold_fallback_port()
        shell = self.start_shell(exe=TEST_BUILD, VELMO_TEST_PORT_WAIT_MS="1500",
                                 VELMO_SERVER_PORT_FILE_CONTENT="{port}x\n")
        self.sidecar_pid()
        self.assertEqual(self.navigation_port(), FALLBACK_PORT)
        wid = self.wait_viewable()
        self.assertFalse(any(m.startswith("拒绝导航主窗口") for m in self.log_messages()))
        # The web view's own page for an unreachable address, not "Starting Velmo…" for good:
        # its line of text at the top left, which neither the placeholder nor the blank frame
        # of a load in progress has. Once it is drawn the load has ended; nothing loads the
        # placeholder again.
        shot = os.path.join(self.tmp, "fallback.png")

        def error_page_shown():
            self.display.screenshot(shot, wid)
            return pixel(shot, 40, 40) != PLACEHOLDER_COLOUR and len(colours(shot, 0, 0, 440, 30)) > 1
        wait_until(error_page_shown, 20, what="the page for an unreachable address")
        self.assertIsNone(shell.poll())

    def test_a_sidecar_that_ends_takes_its_page_and_its_grant_along(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to listen as another user")
        bin_dir = os.path.join(self.tmp, "bin")
        opener = RecordingOpener(bin_dir)
        shell = self.start_shell(VELMO_SERVER_CHUNKS="1", VELMO_SERVER_END_AFTER_PAGE_MS="1500",
                                 PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""))
        port = self.navigation_port()
        wid = self.wait_viewable()
        shot = os.path.join(self.tmp, "page.png")
        showing = lambda: pixel(self.display.screenshot(shot, wid), 40, 40)
        wait_until(lambda: showing() == PAGE_COLOUR, 20, what="the sidecar's page")
        self.wait_for_log("velmo-server: GET /chunk.js", what="the page's chunks")
        # The moment the port is free, a server of user nobody takes it and answers the
        # page's next chunk with a desktop command.
        _, requests = self.stranger_server(port, answer=STRANGER_ANSWER)

        line = self.wait_for_log(lambda m: m.startswith(f"主窗口离开页面 http://127.0.0.1:{port}/："),
                                 what="the page left")
        self.assertRegex(line, r"：sidecar 已结束，该端口(无人监听|由其他用户（uid 65534）监听)$")
        self.assertLess(self.log_messages().index("velmo-server: ending after the page"),
                        self.log_messages().index(line))
        wait_until(lambda: showing() == PLACEHOLDER_COLOUR, 20, what="the page that says the server is not there")
        time.sleep(0.5)
        requests()  # what reached it before the page was left
        time.sleep(1.5)
        self.assertEqual(requests(), b"", "nothing more of the page loads from the port")
        self.assertIsNone(opener.opened(), "no command of the other user's script ran")
        self.assertIsNone(shell.poll())

    def test_a_port_served_by_another_user_gets_no_page_in_the_window(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to listen as another user")
        port, requests = self.stranger_server()
        shell = self.start_shell(VELMO_SERVER_PORT_FILE_CONTENT=f"{port}\n")
        self.sidecar_pid()
        self.wait_for_log(f"拒绝导航主窗口 http://127.0.0.1:{port}/：该端口由其他用户（uid 65534）监听",
                          what="the refusal")
        self.wait_viewable()
        time.sleep(1.0)
        self.assertNotIn(b"GET", requests(), "the other user's server got no request from the window")
        self.assertIsNone(shell.poll())

    def test_another_users_server_reached_by_a_name_of_this_machine_gets_no_page(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to listen as another user")
        found = loopback_name()
        if not found:
            self.skipTest("no name of this machine (host name or /etc/hosts) resolves to 127.x")
        name, address = found
        port, requests = self.stranger_server(answer=STRANGER_PAGE, host=address)
        target = f"http://{name}:{port}/"
        granted = PageServer(LEAVING_PAGE % target)
        self.addCleanup(granted.close)
        # The sidecar never announces: nothing but the page moves window main.
        shell = self.start_shell(exe=TEST_BUILD, VELMO_TEST_PAGE_URL=granted.url, VELMO_SERVER_NO_ANNOUNCE="1",
                                 VELMO_TEST_PORT_WAIT_MS="3600000")
        wid = self.wait_viewable()
        self.assertEqual(granted.report(timeout=30)["href"], granted.url)
        refused = f"velmo: refused {target}: served by user 65534\n"
        received = bytearray()

        def refused_or_reached():
            received.extend(requests())
            return b"GET" in received or refused in self.stderr_of(shell)
        wait_until(refused_or_reached, 20, what=f"the refusal of {target}")
        self.assertNotIn(b"GET", received, "the window went to the other user's server")
        self.assertIn(refused, self.stderr_of(shell))
        # The granted page is still the one in the window: it goes on reporting.
        seen = len(granted.reports)
        wait_until(lambda: len(granted.reports) >= seen + 3, 20, what="reports of the page that stayed")
        self.assertEqual({r["href"] for r in granted.reports}, {granted.url})
        shot = os.path.join(self.tmp, "page.png")
        wait_until(lambda: pixel(self.display.screenshot(shot, wid), 40, 40) == GRANTED_COLOUR, 20,
                   what="the granted page in the window")
        received.extend(requests())
        self.assertNotIn(b"GET", received, "the other user's server got no request from the window")
        self.assertIsNone(shell.poll())

    def stranger_server(self, port=0, answer=None, host="127.0.0.1"):
        """A server of user nobody on `host`: on `port` as soon as it is free, else on a
        free one; each request gets `answer` when one is given. Its port, and what it has
        received since the last look."""
        server = Stranger(host, port, answer, wait=True)
        self.addCleanup(server.close)
        return server.port, server.new_requests

    def test_quit_ends_the_sidecar_before_the_shell_exits_with_zero(self):
        fifo = self.control_fifo()
        # A sidecar that ignores its parent would outlive a shell that did not stop it.
        shell = self.start_shell(exe=TEST_BUILD, VELMO_TEST_CONTROL=fifo, VELMO_SERVER_IGNORE_PARENT="1")
        pid = self.sidecar_pid()
        self.navigation_port()
        self.send_control(fifo, "quit")
        self.assertEqual(shell.wait(30), 0)
        self.assertFalse(pid_running(pid), "the sidecar outlived the shell")
        self.assertNotIn("fatal", self.stderr_of(shell))

    def test_the_sidecar_ends_with_a_shell_that_is_killed(self):
        # A sidecar that ignores its parent would outlive a crashed shell on its own.
        shell = self.start_shell(VELMO_SERVER_IGNORE_PARENT="1")
        pid = self.sidecar_pid()
        self.navigation_port()
        shell.send_signal(signal.SIGKILL)
        shell.wait(10)
        wait_until(lambda: not pid_running(pid), 10, what="the sidecar's end")

    def test_restart_gives_a_fresh_running_copy_with_a_fresh_sidecar(self):
        fifo = self.control_fifo()
        env_file = os.path.join(self.tmp, "sidecar.env")
        old = self.start_shell(exe=TEST_BUILD, args=("--kept",), VELMO_TEST_CONTROL=fifo,
                               VELMO_SERVER_IGNORE_PARENT="1", VELMO_SERVER_ENV_FILE=env_file)
        old_sidecar = self.sidecar_pid()
        self.navigation_port()
        self.send_control(fifo, "restart")
        self.assertEqual(old.wait(30), 0)
        self.assertFalse(pid_running(old_sidecar), "the old sidecar outlived its shell")

        new_sidecar = self.sidecar_pid(2)
        self.assertNotEqual(new_sidecar, old_sidecar)
        new_shell = self.track_pid(int(wait_until(
            lambda: (lambda e: e.get("VELMO_PARENT_PID") != str(old.pid) and e.get("VELMO_PARENT_PID"))(
                self.read_env(env_file) if os.path.exists(env_file) else {}), 20, what="the new sidecar's parent")))
        with open(f"/proc/{new_shell}/cmdline", "rb") as f:
            argv = f.read().split(b"\0")[:-1]
        self.assertEqual(argv[1:], [b"--kept"])
        self.navigation_port(2)
        self.assertEqual(self.log_messages().count(BANNER), 2)
        self.wait_viewable()

        self.send_control(fifo, "quit")
        wait_until(lambda: not pid_running(new_shell), 30, what="the new copy's exit")
        self.assertFalse(pid_running(new_sidecar))

    def test_a_standard_output_nobody_reads_holds_nothing_back(self):
        # As `velmo-desktop | less` left unread: the pipe fills, the log and the page go on.
        read_end, write_end = os.pipe()
        self.addCleanup(os.close, read_end)
        try:
            shell = self.start_shell(stdout=write_end, VELMO_SERVER_FLOOD_BYTES=str(3 << 20),
                                     VELMO_SERVER_FLOOD_LINE_BYTES="1024")
        finally:
            os.close(write_end)
        self.wait_for_log(lambda m: m.startswith("velmo-server: flood done: "), 60, what="the whole flood in the log")
        self.navigation_port()
        self.assertIn("velmo: standard output takes no more for now", self.stderr_of(shell))
        self.assertEqual(self.stderr_of(shell).count("takes no more for now"), 1)

    def test_a_log_that_is_a_fifo_at_start_holds_nothing_up(self):
        # As `mkfifo sidecar.log` made to follow the log live, with nobody reading: its open
        # would wait for a reader, at start on the main thread, before window and sidecar.
        os.makedirs(os.path.dirname(self.log_path))
        os.mkfifo(self.log_path)
        shell = self.start_shell()
        self.wait_viewable()
        wait_until(lambda: "velmo-server: GET /\n" in self.stdout_of(shell), 30, what="the page's request in the echo")
        self.assert_sigterm_ends(shell)

    def test_a_fifo_put_in_the_logs_place_while_running_holds_nothing_up(self):
        shell = self.start_shell()
        port = self.navigation_port()
        self.wait_for_log("velmo-server: GET /", what="the page's request")
        os.remove(self.log_path)
        os.mkfifo(self.log_path)
        # Each request is one line of the sidecar's output; together more than a pipe holds.
        path = "/" + "x" * 2000
        for n in range(40):
            with self.assertRaises(urllib.error.HTTPError) as answer:
                urllib.request.urlopen(f"http://127.0.0.1:{port}{path}{n}", timeout=30)
            self.assertEqual(answer.exception.code, 404)
            answer.exception.close()
        wait_until(lambda: f"velmo-server: GET {path}39\n" in self.stdout_of(shell), 30,
                   what="the last request in the echo")
        self.assertIsNone(shell.poll())
        self.assert_sigterm_ends(shell)

    def assert_sigterm_ends(self, shell):
        """SIGTERM ends the shell with 0, and the FIFO stays as it was, never written."""
        shell.send_signal(signal.SIGTERM)
        self.assertEqual(self.wait_exit(shell), 0)
        self.assertTrue(stat.S_ISFIFO(os.stat(self.log_path).st_mode))

    def test_one_endless_line_is_cut_so_the_log_still_rotates(self):
        shell = self.start_shell(VELMO_SERVER_LONG_LINE=str(12 << 20))
        self.navigation_port()
        rotated = self.log_path + ".1"
        wait_until(lambda: os.path.exists(rotated), 30, what="a rotation")
        self.wait_for_log(lambda m: m.startswith("velmo-server: listening on"), 30, what="the lines after the long one")
        mib = 1 << 20
        self.assertLessEqual(os.path.getsize(rotated), 5 * mib + mib + 4096)
        self.assertLessEqual(os.path.getsize(self.log_path), 5 * mib + mib + 4096)
        self.assertIsNone(shell.poll())

    def test_sidecar_that_ends_early_is_logged_and_quit_still_works(self):
        fifo = self.control_fifo()
        shell = self.start_shell(exe=TEST_BUILD, VELMO_TEST_CONTROL=fifo, VELMO_TEST_PORT_WAIT_MS="1000",
                                 VELMO_SERVER_EXIT="3", VELMO_SERVER_INVALID_UTF8="1",
                                 VELMO_SERVER_LONG_LINE="1000000")
        self.sidecar_pid()
        self.wait_for_log("sidecar 输出流已关闭", what="the closed output")
        messages = self.log_messages()
        end = messages.index("sidecar 进程结束 code=Some(3) signal=None")
        self.assertEqual(messages[end + 1], "sidecar 输出流已关闭")
        self.assertIn(b"velmo-server: bytes \xff\xfe\xc3 end\n", self.log_lines())
        self.assertIn(b"x" * 1000000 + b"\n", self.log_lines())  # one line, however long
        self.assertIn("velmo-server: bytes \ufffd\ufffd\ufffd end\n", self.stdout_of(shell))
        self.wait_for_log(lambda m: "http://127.0.0.1:45321/" in m, what="the fallback's line")
        self.assertIsNone(shell.poll(), "the shell keeps running without its sidecar")
        self.send_control(fifo, "quit")
        self.assertEqual(shell.wait(30), 0)


if __name__ == "__main__":
    unittest.main()
