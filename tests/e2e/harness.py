"""End-to-end harness: a private X display, private user folders and the real shell.

Every test gets its own HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR, so copies started by
different tests (or by a developer's own session) never see each other's lock or data.
Every process started here is ended by pid when the test ends.
"""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

BIN_DIR = os.environ.get("VELMO_BIN_DIR", os.path.join(os.path.dirname(__file__), "../../build/bin"))
# The source tree, which the build compiles in as the base of the development fallbacks.
SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "../.."))
STAMP = re.compile(rb"^\d{4,}-\d\d-\d\d \d\d:\d\d:\d\dZ \[shell\] ")


def wait_until(predicate, timeout=10.0, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)


class Display:
    """Xvfb on a free display number, optionally with a window manager and a tray host."""

    def __init__(self, window_manager=False, tray=False, size="1400x1000x24"):
        self.procs = []
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", size, "-nolisten", "tcp"],
                                pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        self.procs.append(xvfb)
        with os.fdopen(read_fd) as r:
            number = r.readline().strip()
        if not number:
            self.close()
            raise RuntimeError("Xvfb did not start")
        self.name = f":{number}"
        env = self.env()
        if window_manager:
            self.procs.append(subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL))
            wait_until(lambda: "openbox" in self.x(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]) or
                       "window id" in self.x(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]), 10, what="openbox")
        if tray:
            self.procs.append(subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype",
                                                "pixel", "--width", "200", "--height", "32"],
                                               env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            wait_until(lambda: "panel" in self.x(["xwininfo", "-root", "-tree"]), 10, what="trayer")

    def env(self):
        env = dict(os.environ)
        env["DISPLAY"] = self.name
        return env

    def x(self, argv):
        """Runs an X client on this display; its standard output, or "" when it failed."""
        r = subprocess.run(argv, env=self.env(), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        return r.stdout if r.returncode == 0 else ""

    def windows(self, title):
        """Ids of the top-level windows whose title is exactly `title`."""
        out = self.x(["xdotool", "search", "--name", f"^{title}$"])
        return [int(line) for line in out.split()]

    def map_state(self, wid):
        for line in self.x(["xwininfo", "-id", str(wid)]).splitlines():
            if "Map State:" in line:
                return line.split(":", 1)[1].strip()
        return None

    def screenshot(self, path, wid=None):
        target = str(wid) if wid is not None else "root"
        subprocess.run(["import", "-window", target, path], env=self.env(), check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return path

    def close(self):
        for p in reversed(self.procs):
            stop(p)
        self.procs = []


def stop(proc, timeout=5.0):
    if proc.poll() is not None:
        return proc.returncode
    proc.send_signal(signal.SIGTERM)
    try:
        return proc.wait(timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        return proc.wait()


def pid_running(pid):
    """True while `pid` names a process that has not ended (a zombie has ended)."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            state = f.read().rsplit(b")", 1)[1].split()[0]
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return False
    return state not in (b"Z", b"X")


def kill_pid(pid):
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def pixel(path, x, y):
    """The colour of one pixel of an image as "#rrggbb"."""
    out = subprocess.run(["convert", path, "-format", f"%[hex:p{{{x},{y}}}]", "info:"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, check=True).stdout
    return "#" + out.strip()[:6].lower()


class ShellTest(unittest.TestCase):
    """Gives each test a display and private user folders; ends every shell it started."""

    window_manager = False
    tray = False

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="velmo-e2e-")
        self.home = os.path.join(self.tmp, "home")
        self.data_home = os.path.join(self.tmp, "data")
        self.runtime_dir = os.path.join(self.tmp, "run")
        for d in (self.home, self.data_home, self.runtime_dir):
            os.makedirs(d, mode=0o700)
        self.display = Display(window_manager=self.window_manager, tray=self.tray)
        self.procs = []
        self.other_pids = []

    def tearDown(self):
        for p in self.procs:
            stop(p)
        for pid in self.other_pids:
            kill_pid(pid)
        self.display.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def shell_env(self, **extra):
        env = self.display.env()
        env.update(HOME=self.home, XDG_DATA_HOME=self.data_home, XDG_RUNTIME_DIR=self.runtime_dir,
                   WEBKIT_DISABLE_DMABUF_RENDERER="1", NO_AT_BRIDGE="1")
        env.update(extra)
        return env

    @property
    def data_dir(self):
        return os.path.join(self.data_home, "app.velmo.desktop")

    def start_shell(self, exe="velmo-desktop", args=(), name="shell", **env):
        out = open(os.path.join(self.tmp, f"{name}.out"), "wb")
        err = open(os.path.join(self.tmp, f"{name}.err"), "wb")
        proc = subprocess.Popen([os.path.join(BIN_DIR, exe), *args], env=self.shell_env(**env), cwd=self.tmp,
                                stdout=out, stderr=err, stdin=subprocess.DEVNULL)
        proc.out_path, proc.err_path = out.name, err.name
        out.close()
        err.close()
        self.procs.append(proc)
        return proc

    def track_pid(self, pid):
        """A process that the test did not start itself (a sidecar, a restarted shell),
        ended by pid when the test ends."""
        self.other_pids.append(pid)
        return pid

    def stdout_of(self, proc):
        with open(proc.out_path, "rb") as f:
            return f.read()

    def stderr_of(self, proc):
        with open(proc.err_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def main_window(self, timeout=15.0):
        """The id of the window titled "Velmo", once it exists."""
        return wait_until(lambda: (self.display.windows("Velmo") or [None])[0], timeout, what="window Velmo")

    # --- the shell log ----------------------------------------------------------------

    @property
    def log_path(self):
        return os.path.join(self.data_dir, "logs", "sidecar.log")

    def log_lines(self):
        """The log's lines as bytes, each with its terminator."""
        try:
            with open(self.log_path, "rb") as f:
                return f.read().splitlines(keepends=True)
        except FileNotFoundError:
            return []

    def log_messages(self):
        """Each line as text without its terminator, a shell line without its time stamp."""
        return [STAMP.sub(b"", line.rstrip(b"\r\n")).decode("utf-8", "replace") for line in self.log_lines()]

    def wait_for_log(self, predicate, timeout=20.0, what="log line"):
        """The first message that satisfies `predicate` (a text to match whole, or a function)."""
        test = predicate if callable(predicate) else (lambda m: m == predicate)
        return wait_until(lambda: next((m for m in self.log_messages() if test(m)), None), timeout, what=what)

    # --- test-build control ----------------------------------------------------------

    def control_fifo(self):
        """A FIFO for the test build's VELMO_TEST_CONTROL."""
        path = os.path.join(self.tmp, "control")
        if not os.path.exists(path):
            os.mkfifo(path)
        return path

    def send_control(self, fifo, word, timeout=10.0):
        """Writes one line once a shell listens on the FIFO."""
        def try_open():
            try:
                return [os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)]
            except OSError:  # ENXIO: nobody reads yet
                return None
        [fd] = wait_until(try_open, timeout, what="a shell listening on the control FIFO")
        try:
            os.write(fd, (word + "\n").encode())
        finally:
            os.close(fd)
