"""End-to-end harness: a private X display, private user folders and the real shell.

Every test gets its own HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR, so copies started by
different tests (or by a developer's own session) never see each other's lock or data.
Every process started here is ended by pid when the test ends.
"""

import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

BIN_DIR = os.path.abspath(os.environ.get("VELMO_BIN_DIR", os.path.join(os.path.dirname(__file__), "../../build/bin")))
# The source tree, which the build compiles in as the base of the development fallbacks.
SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "../.."))
# The X class of every window of the shell, its tray icon's included.
APP_CLASS = r"^app\.velmo\.desktop$"
STAMP = re.compile(rb"^\d{4,}-\d\d-\d\d \d\d:\d\d:\d\dZ \[shell\] ")
# A critical or warning of GLib, GDK or GTK as their default log handler writes it (the
# web view's child processes write to the shell's standard error too): each is a misuse.
TOOLKIT_COMPLAINT = re.compile(r"^(?:\*\* )?\([^()\n]*:\d+\): (?:GLib|GLib-[\w-]+|Gdk|Gtk|GdkPixbuf)-(?:CRITICAL|WARNING) \*\*",
                               re.MULTILINE)


def wait_until(predicate, timeout=10.0, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)


class XProbe:
    """velmo-xprobe on a display: every top-level window's creation, title, mapping and
    end, and the answers to pings, as they happen. Times are CLOCK_MONOTONIC
    nanoseconds, the clock of time.monotonic_ns()."""

    def __init__(self, env):
        self.events = []  # (kind, xid, t_ns, extra)
        self._cond = threading.Condition()
        self.proc = subprocess.Popen([os.path.join(BIN_DIR, "velmo-xprobe")], env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, bufsize=1)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self.wait_for(lambda e: e[0] == "ready", 10, "the X probe")

    def _read(self):
        for line in self.proc.stdout:
            parts = line.rstrip("\n").split(" ", 3)
            if len(parts) < 3:
                continue
            event = (parts[0], int(parts[1]), int(parts[2]), parts[3] if len(parts) > 3 else "")
            with self._cond:
                self.events.append(event)
                self._cond.notify_all()
        with self._cond:
            self._cond.notify_all()

    def wait_for(self, predicate, timeout=15.0, what="an X event", since=0):
        """The first event from index `since` on that satisfies `predicate`."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for event in self.events[since:]:
                    if predicate(event):
                        return event
                left = deadline - time.monotonic()
                if left <= 0 or self.proc.poll() is not None:
                    raise AssertionError(f"timed out after {timeout}s waiting for {what}")
                self._cond.wait(left)

    def _send(self, line):
        with self._cond:
            since = len(self.events)
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        return since

    def mark(self):
        """An index into `events`: pass it as `since` to look only at what comes later."""
        with self._cond:
            return len(self.events)

    def window_named(self, title, timeout=15.0, since=0):
        """(xid, time) of the first top-level window that carried exactly this title."""
        event = self.wait_for(lambda e: e[0] == "name" and e[3] == title, timeout, f"a window titled {title!r}",
                              since)
        return event[1], event[2]

    def ping(self, xid, timeout=15.0):
        """The time at which the client owning `xid` answered: its event loop is running."""
        since = self._send(f"ping {xid}")
        return self.wait_for(lambda e: e[0] == "pong" and e[1] == xid, timeout, f"an answer from {xid}", since)[2]

    def sync(self, timeout=10.0):
        """Returns once every event the X server had sent is in `events`."""
        since = self._send("sync")
        self.wait_for(lambda e: e[0] == "synced", timeout, "the X probe's sync", since)

    def pixel(self, xid, x, y, timeout=10.0):
        """The colour ("#rrggbb") of one pixel of a window now, or None when it cannot be read."""
        since = self._send(f"pixel {xid} {x} {y}")
        colour = self.wait_for(lambda e: e[0] == "pixel" and e[1] == xid, timeout, "a pixel", since)[3]
        return None if colour == "none" else colour

    def release(self, button=1):
        """Releases a pointer button (XTest) and returns once it was sent."""
        since = self._send(f"release {button}")
        self.wait_for(lambda e: e[0] == "released", 10, "the release", since)

    def of(self, xid, kind=None):
        with self._cond:
            return [e for e in self.events if e[1] == xid and (kind is None or e[0] == kind)]

    def kinds(self, kind):
        with self._cond:
            return [e for e in self.events if e[0] == kind]

    def close(self):
        if self.proc.stdin and not self.proc.stdin.closed:
            try:
                self.proc.stdin.close()
            except OSError:
                pass
        stop(self.proc)
        self._reader.join(5)
        self.proc.stdout.close()


class Display:
    """Xvfb on a free display number, optionally with a window manager and a tray host."""

    def __init__(self, window_manager=False, tray=False, size="1400x1000x24"):
        self.procs = []
        self.probes = []
        read_fd, write_fd = os.pipe()
        # -noreset: a server resets when its last client leaves, and a client that connects
        # meanwhile (a shell starting while no window manager holds the display) is refused.
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", size, "-nolisten", "tcp",
                                 "-noreset"],
                                pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        self.procs.append(xvfb)
        with os.fdopen(read_fd) as r:
            number = r.readline().strip()
        if not number:
            self.close()
            raise RuntimeError("Xvfb did not start")
        self.name = f":{number}"
        if window_manager:
            self._start_helper(["openbox"], lambda: "window id" in self.x(
                ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]), "openbox")
        if tray:
            self._start_helper(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width",
                                "200", "--height", "32"],
                               lambda: "panel" in self.x(["xwininfo", "-root", "-tree"]), "trayer")

    def _start_helper(self, argv, ready, what, timeout=60.0):
        """Starts a helper client and waits until `ready`; a helper that died early (a
        busy machine can make it lose the race for the new display) is started again."""
        proc = None

        def started():
            nonlocal proc
            if proc is None or proc.poll() is not None:
                proc = subprocess.Popen(argv, env=self.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                self.procs.append(proc)
            return ready()
        wait_until(started, timeout, interval=0.1, what=what)

    def env(self):
        env = dict(os.environ)
        env["DISPLAY"] = self.name
        return env

    def x(self, argv):
        """Runs an X client on this display; its standard output, or "" when it failed."""
        r = subprocess.run(argv, env=self.env(), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        return r.stdout if r.returncode == 0 else ""

    def windows(self, title):
        """Ids of the shell's top-level windows whose title is exactly `title` (the tray
        icon's own window, which carries the same title, is not one of them)."""
        named = self.x(["xdotool", "search", "--name", f"^{title}$"]).split()
        return [int(w) for w in named if not self.is_xembed_plug(w)]

    def is_xembed_plug(self, wid):
        return "_XEMBED_INFO(" in self.x(["xprop", "-id", str(wid), "_XEMBED_INFO"])

    def xembed_icons(self, window_class=APP_CLASS):
        """Ids of the XEmbed tray icons of a window class (the shell's by default)."""
        ids = self.x(["xdotool", "search", "--class", window_class]).split()
        return [int(w) for w in ids if self.is_xembed_plug(w)]

    def probe(self):
        """An X probe watching this display; ended with the display."""
        probe = XProbe(self.env())
        self.probes.append(probe)
        return probe

    def size(self, wid):
        """(width, height) of a window, from xwininfo."""
        info = dict(line.strip().split(":", 1) for line in self.x(["xwininfo", "-id", str(wid)]).splitlines()
                    if ":" in line)
        return int(info["Width"]), int(info["Height"])

    def normal_hints(self, wid):
        """WM_NORMAL_HINTS as {"program specified minimum size": (900, 600), ...}."""
        hints = {}
        for line in self.x(["xprop", "-id", str(wid), "WM_NORMAL_HINTS"]).splitlines()[1:]:
            key, _, value = line.strip().partition(":")
            numbers = [int(n) for n in value.replace("by", " ").replace("/", " ").split() if n.lstrip("-").isdigit()]
            hints[key] = tuple(numbers)
        return hints

    def map_state(self, wid):
        for line in self.x(["xwininfo", "-id", str(wid)]).splitlines():
            if "Map State:" in line:
                return line.split(":", 1)[1].strip()
        return None

    def geometry(self, wid):
        """(x, y, width, height) of a window on the screen."""
        out = self.x(["xdotool", "getwindowgeometry", str(wid)])
        pos = out.split("Position:")[1].split()[0].split(",")
        size = out.split("Geometry:")[1].split()[0].split("x")
        return int(pos[0]), int(pos[1]), int(size[0]), int(size[1])

    def click(self, x, y, button=1):
        """Moves the pointer to (x, y) and clicks `button` (1 left, 2 middle, 3 right)."""
        return self.x(["xdotool", "mousemove", "--sync", str(x), str(y), "click", str(button)])

    def visible_windows(self, window_class):
        """Ids of the mapped windows of a window class, with their titles."""
        out = self.x(["xdotool", "search", "--onlyvisible", "--class", window_class])
        return [(int(w), self.x(["xdotool", "getwindowname", w]).strip()) for w in out.split()]

    def activate(self, wid):
        """Makes a window the active one (needs a window manager) and waits until it is."""
        return self.x(["xdotool", "windowactivate", "--sync", str(wid)])

    def key(self, *keys):
        """Types key combinations (xdotool names, e.g. "alt+F4") to the focused window."""
        return self.x(["xdotool", "key", *keys])

    def close_with_keys(self, wid, timeout=20.0):
        """Closes a window as a user would, with openbox's alt+F4 to the active window, until
        it is unmapped: on a busy display the key can come before the activation has."""
        deadline = time.monotonic() + timeout
        while self.map_state(wid) == "IsViewable":
            if time.monotonic() > deadline:
                raise AssertionError(f"window {wid} still shown {timeout}s after alt+F4")
            self.activate(wid)
            self.key("alt+F4")
            try:
                wait_until(lambda: self.map_state(wid) != "IsViewable", 2.0, what="the close")
            except AssertionError:
                pass

    def screenshot(self, path, wid=None):
        target = str(wid) if wid is not None else "root"
        subprocess.run(["import", "-window", target, path], env=self.env(), check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return path

    def users(self):
        """Pids of the processes, other than the display's own helpers, started for this display."""
        own = {p.pid for p in self.procs} | {probe.proc.pid for probe in self.probes}
        mark = f"DISPLAY={self.name}".encode() + b"\0"
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) in own:
                continue
            try:
                with open(f"/proc/{entry}/environ", "rb") as f:
                    if (b"\0" + f.read()).find(b"\0" + mark) >= 0:
                        found.append(int(entry))
            except OSError:
                pass
        return found

    def close(self):
        # WebKit's processes end after the shell that started them: one still starting
        # then must not find the display gone (it says so on the shell's standard error).
        try:
            wait_until(lambda: not any(pid_running(pid) for pid in self.users()), 10, what="the display's clients")
        except AssertionError:
            pass
        for probe in self.probes:
            probe.close()
        self.probes = []
        for p in reversed(self.procs):
            stop(p)
        self.procs = []


class Weston:
    """weston in a window of an X display, with its socket in `runtime_dir`; ended by pid.
    Its X backend gives it a seat (a headless weston has none, and GTK then reports
    criticals). `error` says why it could not start (not installed, no socket), else None."""

    SOCKET = "wayland-velmo"

    def __init__(self, display, runtime_dir, log_dir):
        self.proc = None
        self.error = None
        self.log_path = os.path.join(log_dir, "weston.log")
        self.socket = os.path.join(runtime_dir, self.SOCKET)
        if not shutil.which("weston"):
            self.error = "weston is not installed (Debian package weston)"
            return
        env = dict(display.env(), XDG_RUNTIME_DIR=runtime_dir)
        env.pop("WAYLAND_DISPLAY", None)
        self.proc = subprocess.Popen(["weston", "--backend=x11-backend.so", "--use-pixman", f"--socket={self.SOCKET}",
                                      "--no-config", "--idle-time=0", "--width=1300", "--height=900",
                                      f"--log={self.log_path}"],
                                     env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_until(lambda: self.proc.poll() is not None or socket_answers(self.socket), 30,
                       what="weston's socket")
        except AssertionError:
            pass
        if not socket_answers(self.socket):
            self.error = f"weston did not start (exit {self.proc.poll()}): {self.log_tail()}"
            self.close()

    def log_tail(self):
        try:
            with open(self.log_path, errors="replace") as f:
                return f.read()[-1500:]
        except OSError:
            return "no log"

    def close(self):
        if self.proc:
            stop(self.proc)
            self.proc = None


class SessionBus:
    """A dbus-daemon of the test's own, listening in `folder`; ended by pid."""

    def __init__(self, folder):
        self.path = os.path.join(folder, "session-bus")
        self.address = f"unix:path={self.path}"
        self.proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                      f"--address={self.address}", "--print-address=1"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        if not self.proc.stdout.readline():  # printed once it listens
            self.close()
            raise RuntimeError("dbus-daemon did not start")

    def close(self):
        stop(self.proc)
        self.proc.stdout.close()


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


def program_name(pid):
    """The process's program name (its comm), or "" once it has gone."""
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def process_tree(pid, leave_out=()):
    """`pid` and its descendants, without the subtrees of the programs named in `leave_out`."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(c for c in children.get(p, []) if program_name(c) not in leave_out)
    return found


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


def image_size(path):
    """(width, height) of an image."""
    out = subprocess.run(["identify", "-format", "%w %h", path], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, text=True, check=True).stdout
    width, height = out.split()
    return int(width), int(height)


def colours(path, x, y, width, height):
    """The set of colours ("#rrggbb") inside a rectangle of an image."""
    out = subprocess.run(["convert", path, "-crop", f"{width}x{height}+{x}+{y}", "+repage", "-unique-colors",
                          "-depth", "8", "txt:-"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                         check=True).stdout
    found = set()
    for line in out.splitlines():
        if line.startswith("#"):
            continue
        for word in line.split():
            if word.startswith("#") and len(word) >= 7:
                found.add(word[:7].lower())
                break
    return found


def socket_answers(path):
    """True when something listens on the Unix socket at `path`. Connects and hangs up at once."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        s.connect(path)
        return True
    except OSError:
        return False
    finally:
        s.close()


class RecordingOpener:
    """A stand-in `xdg-open` in `bin_dir` that records the arguments it is started with,
    one a line, the way the desktop's handler would be started."""

    SCRIPT = """#!/bin/sh
for a in "$@"; do printf '%s\\n' "$a"; done > "$0.args.tmp"
mv "$0.args.tmp" "$0.args"
"""

    def __init__(self, bin_dir):
        os.makedirs(bin_dir, exist_ok=True)
        self.path = os.path.join(bin_dir, "xdg-open")
        with open(self.path, "w") as f:
            f.write(self.SCRIPT)
        os.chmod(self.path, 0o755)

    def opened(self):
        """The arguments of the last start, or None before the first."""
        record = self.path + ".args"
        if not os.path.exists(record):
            return None
        with open(record) as f:
            return f.read().splitlines()


class ShellTest(unittest.TestCase):
    """Gives each test a display and private user folders; ends every shell it started."""

    window_manager = False
    tray = False
    # A private session bus for the shell; without one the shell is given an address
    # where no bus listens (never the developer's own bus, nor one started on demand).
    session_bus = False

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="velmo-e2e-")
        self.home = os.path.join(self.tmp, "home")
        self.data_home = os.path.join(self.tmp, "data")
        self.runtime_dir = os.path.join(self.tmp, "run")
        for d in (self.home, self.data_home, self.runtime_dir):
            os.makedirs(d, mode=0o700)
        self.display = Display(window_manager=self.window_manager, tray=self.tray)
        self.bus = SessionBus(self.tmp) if self.session_bus else None
        self.procs = []
        self.other_pids = []

    def tearDown(self):
        for p in self.procs:
            stop(p)
        for pid in self.other_pids:
            kill_pid(pid)
        if self.bus:
            self.bus.close()
        self.display.close()
        complaints = self.toolkit_complaints()
        shutil.rmtree(self.tmp, ignore_errors=True)
        # A normal run says nothing of the kind, whatever the test checked.
        self.assertEqual(complaints, [], "GLib, GDK or GTK complained on the shell's standard error")

    def toolkit_complaints(self):
        """The toolkit's criticals and warnings on the standard error of every shell started here."""
        found = []
        for proc in self.procs:
            if not hasattr(proc, "err_path"):
                continue
            for line in self.stderr_of(proc).splitlines():
                if TOOLKIT_COMPLAINT.match(line):
                    found.append(f"{os.path.basename(proc.args[0])}: {line}")
        return found

    def shell_env(self, unset=(), **extra):
        env = self.display.env()
        env.update(HOME=self.home, XDG_DATA_HOME=self.data_home, XDG_RUNTIME_DIR=self.runtime_dir,
                   WEBKIT_DISABLE_DMABUF_RENDERER="1", NO_AT_BRIDGE="1",
                   DBUS_SESSION_BUS_ADDRESS=self.bus.address if self.bus else
                   "unix:path=" + os.path.join(self.tmp, "no-session-bus"))
        env.update(extra)
        for name in unset:
            env.pop(name, None)
        return env

    @property
    def data_dir(self):
        return os.path.join(self.data_home, "app.velmo.desktop")

    def start_shell(self, exe="velmo-desktop", args=(), name="shell", unset=(), stdout=None, stderr=None, **env):
        """Starts a shell with its output in files (standard output on `stdout`, standard
        error on `stderr` when that is given); `unset` names variables to remove."""
        out = open(os.path.join(self.tmp, f"{name}.out"), "wb")
        err = open(os.path.join(self.tmp, f"{name}.err"), "wb")
        proc = subprocess.Popen([os.path.join(BIN_DIR, exe), *args], env=self.shell_env(unset, **env), cwd=self.tmp,
                                stdout=out if stdout is None else stdout, stderr=err if stderr is None else stderr,
                                stdin=subprocess.DEVNULL)
        proc.out_path, proc.err_path = out.name, err.name
        out.close()
        err.close()
        self.procs.append(proc)
        return proc

    def wait_exit(self, proc, timeout=30.0):
        """The exit code of a shell, waiting by pid (WebKit's children may hold its pipes)."""
        try:
            return proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the shell did not end within {timeout}s") from None

    def track_pid(self, pid):
        """A process that the test did not start itself (a sidecar, a restarted shell),
        ended by pid when the test ends."""
        self.other_pids.append(pid)
        return pid

    def stderr_of(self, proc):
        with open(proc.err_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stdout_of(self, proc):
        with open(proc.out_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def instance_file(self, name):
        """A file of the single-instance lock and socket, which live in the data directory."""
        return os.path.join(self.data_dir, name)

    def main_window(self, timeout=30.0):
        """The id of the window titled "Velmo", once it exists."""
        try:
            return wait_until(lambda: (self.display.windows("Velmo") or [None])[0], timeout, what="window Velmo")
        except AssertionError as timed_out:
            raise AssertionError(f"{timed_out}; {self.shells_said()}") from None

    def shells_said(self):
        """How each shell started here stands and the end of what it wrote on standard error."""
        return "; ".join(f"{os.path.basename(p.args[0])} (pid {p.pid}, exit {p.poll()}): "
                         f"{self.stderr_of(p)[-2000:]!r}" for p in self.procs)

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

    # --- the sidecar's road ------------------------------------------------------------

    def sidecar_pid(self, nth=1):
        """The pid of the nth launch in the log, tracked for clean-up."""
        lines = wait_until(lambda: [m for m in self.log_messages() if m.startswith("sidecar 已拉起 pid=")][nth - 1:],
                           20, what=f"launch {nth}")
        return self.track_pid(int(lines[0].split("=", 1)[1]))

    def navigation_port(self, nth=1):
        lines = wait_until(lambda: [m for m in self.log_messages() if m.startswith("导航主窗口 ")][nth - 1:],
                           60, what=f"navigation {nth}")
        return int(re.fullmatch(r"导航主窗口 http://127\.0\.0\.1:(\d+)/", lines[0]).group(1))

    def read_env(self, path):
        with open(path, encoding="utf-8") as f:
            return dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)

    def wait_viewable(self):
        wid = self.main_window()
        wait_until(lambda: self.display.map_state(wid) == "IsViewable", 20, what="window shown")
        return wid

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


class Stranger:
    """A server of user nobody (uid 65534) on `host` (an IPv6 one when it holds a colon),
    forked from this process, which must be root.

    It listens on `port`, or on a free one when `port` is 0. With `wait`, it takes `port`
    as soon as it is free (with SO_REUSEADDR, as Node's servers take a port) and the
    constructor does not wait for that; without, a port it cannot bind leaves `listening`
    false. Each request gets `answer(head)` (bytes, or None for no answer), or `answer`
    itself when it is bytes. close() ends it and its socket no longer listens.
    """

    def __init__(self, host="127.0.0.1", port=0, answer=None, wait=False):
        reply = answer if callable(answer) else (lambda head: answer)
        ready_r, ready_w = os.pipe()
        self._data_r, data_w = os.pipe()
        self.pid = os.fork()
        if self.pid == 0:
            try:
                os.close(ready_r)
                os.close(self._data_r)
                os.setgid(65534)
                os.setuid(65534)
                server = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET)
                if wait:
                    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                while True:
                    try:
                        server.bind((host, port))
                        break
                    except OSError:
                        if not wait:
                            raise
                        time.sleep(0.001)
                server.listen()
                os.write(ready_w, str(server.getsockname()[1]).encode())
                os.close(ready_w)
                while True:
                    client, _ = server.accept()
                    client.settimeout(5)
                    try:
                        head = b""
                        while b"\r\n\r\n" not in head and (part := client.recv(4096)):
                            head += part
                            os.write(data_w, part)
                        if body := reply(head):
                            client.sendall(body)
                    except OSError:
                        pass
                    client.close()
            finally:
                os._exit(0)
        os.close(ready_w)
        os.close(data_w)
        os.set_blocking(self._data_r, False)
        # Kept open while it runs: a server still waiting for its port writes there later.
        self._ready_r = ready_r
        self.port, self.listening = port, None
        if not (wait and port):
            said = os.read(ready_r, 16)
            self.port, self.listening = int(said or 0) or port, bool(said)
        self.received = b""
        self._looked = 0

    def requests(self):
        """Every request head it has received so far."""
        try:
            while part := os.read(self._data_r, 65536):
                self.received += part
        except BlockingIOError:
            pass
        return self.received

    def new_requests(self):
        """What it has received since the last look."""
        received = self.requests()
        news, self._looked = received[self._looked:], len(received)
        return news

    def close(self):
        if self.pid:
            kill_pid(self.pid)
            os.waitpid(self.pid, 0)
            self.pid = 0
            os.close(self._data_r)
            os.close(self._ready_r)


class PageServer:
    """Serves one HTML page over HTTP on a loopback address and collects what it reports.

    GET / answers `html`, and any other path not in `routes` ({path: (content type, bytes)},
    the query left out) too; a POST to /report stores its JSON body, which `reports` returns
    in order. The server runs on a thread of its own until close().
    """

    def __init__(self, html, host="127.0.0.1", routes=None):
        import http.server
        import json
        import threading

        self.reports = []
        self._lock = threading.Lock()
        page = html.encode("utf-8")
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                kind, body = (routes or {}).get(self.path.split("?")[0], ("text/html; charset=utf-8", page))
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                with outer._lock:
                    outer.reports.append(json.loads(body.decode("utf-8")))
                self.send_response(204)
                self.end_headers()

            def log_message(self, *args):
                pass

        self._server = http.server.ThreadingHTTPServer((host, 0), Handler)
        self.url = f"http://{host}:{self._server.server_address[1]}/"
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    def report(self, timeout=20.0):
        """The first report the page posted, once it is there."""
        def first():
            with self._lock:
                return self.reports[0] if self.reports else None
        return wait_until(first, timeout, what="the page's report")

    def close(self):
        self._server.shutdown()
        self._server.server_close()
