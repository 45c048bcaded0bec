"""The page's three desktop commands through the real web view: the GTK folder and save
dialogs driven as a user would, and the file manager reached over a private session bus
or, without one, through xdg-open."""

import glob
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from harness import BIN_DIR, PageServer, RecordingOpener, SessionBus, ShellTest, socket_answers, stop, wait_until

# Runs the calls of CALLS one after another; after each it posts everything answered so far.
PAGE = """<!doctype html>
<html><body><script>
const CALLS = %s;
async function run() {
  const answers = [];
  for (const [command, args] of CALLS) {
    try { answers.push({ ok: await window.__velmo.invoke(command, args) }); }
    catch (e) { answers.push({ err: String(e) }); }
    await fetch('/report', { method: 'POST', body: JSON.stringify(answers) });
  }
}
run();
</script></body></html>
"""

# A save on a slow disk: the size matters little, each flush's delay makes it slow.
SLOW_SAVE_BYTES = 16 << 20
FSYNC_DELAY_US = 4_000_000


def thread_name(pid, tid):
    """A thread's name, or "" once it has ended."""
    try:
        with open(f"/proc/{pid}/task/{tid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def size_of(path):
    """The size of a file, or None once it has gone (renamed, removed)."""
    try:
        return os.path.getsize(path)
    except OSError:
        return None


class PageTest(ShellTest):
    """A page of calls in window `main`, with a window manager for the dialogs."""

    window_manager = True

    def setUp(self):
        super().setUp()
        # GTK's file chooser opens on the recent files, where a typed path is not taken;
        # without them it opens in the working directory.
        settings = os.path.join(self.home, ".config", "gtk-3.0")
        os.makedirs(settings)
        with open(os.path.join(settings, "settings.ini"), "w") as f:
            f.write("[Settings]\ngtk-recent-files-enabled=false\n")

    def start_page(self, calls, **env):
        """`calls` as JSON, or as the text of a script expression."""
        server = PageServer(PAGE % (calls if isinstance(calls, str) else json.dumps(calls)))
        self.addCleanup(server.close)
        # The sidecar never announces: nothing navigates window main away from the test's page.
        shell = self.start_shell(exe="velmo-desktop-testhooks", VELMO_TEST_PAGE_URL=server.url,
                                 VELMO_SERVER_NO_ANNOUNCE="1", VELMO_TEST_PORT_WAIT_MS="3600000", **env)
        return shell, server

    def answers(self, server, count, timeout=30):
        """The page's answers once `count` calls have been answered."""
        def enough():
            with server._lock:
                last = server.reports[-1] if server.reports else []
            return last if len(last) >= count else None
        return wait_until(enough, timeout, what=f"{count} answers")

    def shell_windows(self, shell):
        return self.display.x(["xdotool", "search", "--onlyvisible", "--pid", str(shell.pid)]).split()

    def wait_dialog(self, shell, count=2):
        """The newest visible window of the shell once it shows `count` of them."""
        windows = wait_until(lambda: (lambda w: w if len(w) >= count else None)(self.shell_windows(shell)), 30,
                             what=f"{count} windows of the shell")
        time.sleep(0.5)  # the dialog takes keys once it has the focus
        return windows[-1]

    def type(self, text):
        self.display.x(["xdotool", "type", "--delay", "10", text])
        time.sleep(0.5)  # the entry's completion settles


class DialogTest(PageTest):
    def test_folder_dialog_answers_null_on_escape_and_the_typed_folder(self):
        # Typed keys are ASCII: xdotool loses non-ASCII keys on a busy display.
        chosen = os.path.join(self.tmp, "chosen dir")
        os.makedirs(chosen)
        shell, server = self.start_page([["pick_directory", {}], ["pick_directory", {"ignored": 1}]])

        dialog = self.wait_dialog(shell)
        self.assertEqual(self.display.x(["xdotool", "getwindowname", dialog]).strip(), "选择项目目录")
        self.display.key("Escape")
        self.assertEqual(self.answers(server, 1), [{"ok": None}])

        self.wait_dialog(shell)
        self.display.key("ctrl+l")
        self.type(chosen)
        self.display.key("Return")
        self.assertEqual(self.answers(server, 2)[1], {"ok": chosen})

    def test_save_dialog_writes_the_bytes_and_replaces_a_file_only_when_confirmed(self):
        # Long enough to travel as bytes beside the message rather than as JSON numbers.
        content = list(range(256)) * 800
        existing = os.path.join(self.tmp, "existing.bin")
        with open(existing, "wb") as f:
            f.write(b"old")
        shell, server = self.start_page([["save_export", {"suggestedName": "导出 1.csv", "bytes": content}],
                                         ["save_export", {"suggestedName": "again.bin", "bytes": [7, 8]}],
                                         ["save_export", {"suggestedName": "never.bin", "bytes": [1]}]])

        # The suggested name, accepted as it stands, lands in the folder the dialog opened on.
        self.wait_dialog(shell)
        self.display.key("Return")
        saved = os.path.join(self.tmp, "导出 1.csv")
        self.assertEqual(self.answers(server, 1), [{"ok": saved}])
        with open(saved, "rb") as f:
            self.assertEqual(f.read(), bytes(content))

        # An existing file: the dialog asks first, and the file stays as it was until the user agrees.
        self.wait_dialog(shell)
        self.display.key("ctrl+a")
        self.type(existing)
        self.display.key("Return")
        self.wait_dialog(shell, count=3)
        with open(existing, "rb") as f:
            self.assertEqual(f.read(), b"old")
        self.display.key("Return")  # "Replace" is the question's default
        self.assertEqual(self.answers(server, 2)[1], {"ok": existing})
        with open(existing, "rb") as f:
            self.assertEqual(f.read(), bytes([7, 8]))

        # Cancelled: null, and nothing is written.
        self.wait_dialog(shell)
        self.display.key("Escape")
        self.assertEqual(self.answers(server, 3)[2], {"ok": None})
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "never.bin")))

    def test_the_save_dialog_is_titled_as_the_desktops_own_in_the_users_language(self):
        cases = [(None, "Save As")]
        if os.path.exists("/usr/share/locale/zh_CN/LC_MESSAGES/gtk30.mo"):
            cases.append(("zh_CN", "另存为"))  # the translation carries its key as "(_A)"
        for language, title in cases:
            with self.subTest(language=language):
                # The C locale's messages; gettext takes LANGUAGE under C.UTF-8, with no locale generated.
                env = {"LANG": "C.UTF-8", "unset": ("LC_ALL", "LC_MESSAGES", "LANGUAGE")}
                if language:
                    env.update(LANGUAGE=language, unset=("LC_ALL", "LC_MESSAGES"))
                shell, server = self.start_page([["save_export", {"suggestedName": "a.bin", "bytes": [1]}]], **env)
                dialog = self.wait_dialog(shell)
                shown = self.display.x(["xdotool", "getwindowname", dialog]).strip()
                self.display.key("Escape")
                self.assertEqual(self.answers(server, 1), [{"ok": None}])
                shell.terminate()  # before the next case starts its own copy
                self.assertEqual(self.wait_exit(shell, 15), 0)
                self.assertEqual(shown, title)

    def test_a_suggested_name_with_folders_saves_into_the_dialogs_folder(self):
        above = os.path.join(os.path.dirname(self.tmp), "escape.csv")
        if os.path.exists(above):
            self.skipTest(f"{above} is there already")
        self.addCleanup(lambda: os.path.exists(above) and os.remove(above))
        shell, server = self.start_page([["save_export", {"suggestedName": "../escape.csv", "bytes": [65]}]])

        self.wait_dialog(shell)
        self.display.key("Return")
        saved = os.path.join(self.tmp, "escape.csv")
        self.assertEqual(self.answers(server, 1), [{"ok": saved}])
        with open(saved, "rb") as f:
            self.assertEqual(f.read(), b"A")
        self.assertFalse(os.path.exists(above))

    def test_a_replace_that_fails_on_a_full_disk_leaves_the_old_file_whole(self):
        disk = tempfile.mkdtemp(prefix="velmo-e2e-disk-")
        self.addCleanup(os.rmdir, disk)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", disk],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest("a 1 MiB tmpfs cannot be mounted here: the full disk needs root")
        self.addCleanup(subprocess.run, ["umount", "--lazy", disk])
        existing = os.path.join(disk, "report.bin")
        old = bytes(range(256)) * 1200
        with open(existing, "wb") as f:
            f.write(old)
        shell, server = self.start_page(
            '[["save_export", {"suggestedName": "report.bin", "bytes": Array(2 * 1024 * 1024).fill(7)}]]')

        self.wait_dialog(shell)
        self.display.key("ctrl+a")
        self.type(existing)
        self.display.key("Return")
        self.wait_dialog(shell, count=3)
        self.display.key("Return")  # "Replace"
        self.assertEqual(self.answers(server, 1), [{"err": "No space left on device (os error 28)"}])
        with open(existing, "rb") as f:
            self.assertEqual(f.read(), old)
        self.assertEqual(os.listdir(disk), ["report.bin"], "no temporary file is left")

    def save_on_a_slow_disk(self, **env):
        """A save of SLOW_SAVE_BYTES confirmed in its dialog, with every fsync of the thread
        that writes it made FSYNC_DELAY_US slower, as on a slow disk; returns once all the
        bytes are in the temporary file, that is between the write and the rename."""
        if not shutil.which("strace"):
            self.skipTest("no strace: scripts/install-deps.sh test installs it")
        shell, server = self.start_page(
            '[["save_export", {"suggestedName": "big.bin", "bytes": Array(%d).fill(7)}]]' % SLOW_SAVE_BYTES, **env)
        self.wait_dialog(shell)
        # The task runtime's workers carry the main thread's name; one of them waits for
        # the dialog and then writes. The rest of the shell keeps its speed.
        name = thread_name(shell.pid, shell.pid)
        workers = [t for t in os.listdir(f"/proc/{shell.pid}/task")
                   if int(t) != shell.pid and thread_name(shell.pid, t) == name]
        said = os.path.join(self.tmp, "strace.err")
        with open(said, "wb") as err:
            tracer = subprocess.Popen(["strace", *[a for t in workers for a in ("-p", t)], "-e", "trace=fsync",
                                       "-e", f"inject=fsync:delay_enter={FSYNC_DELAY_US}", "-o", os.devnull],
                                      stdout=subprocess.DEVNULL, stderr=err)
        self.addCleanup(stop, tracer)

        def attached():
            with open(said) as f:
                text = f.read()
            if tracer.poll() is not None:
                self.skipTest(f"strace cannot trace the shell here: {text.strip()}")
            # An idle worker may end meanwhile; the one that waits for the dialog cannot.
            return text.count(" attached\n") + text.count("attach: ptrace") == len(workers)
        wait_until(attached, 20, what="strace on the shell's workers")
        self.display.key("Return")
        wait_until(lambda: SLOW_SAVE_BYTES in [size_of(p) for p in self.save_temporaries()], 60,
                   what="every byte in the temporary file")
        return shell

    def save_temporaries(self):
        return glob.glob(os.path.join(self.tmp, ".velmo-save-*"))

    def assert_saved_whole(self):
        self.assertEqual(self.save_temporaries(), [], "a temporary file is left")
        with open(os.path.join(self.tmp, "big.bin"), "rb") as f:
            self.assertTrue(f.read() == b"\x07" * SLOW_SAVE_BYTES, "the saved file is not the page's bytes")

    def test_a_restart_lets_a_save_being_written_finish(self):
        fifo = self.control_fifo()
        shell = self.save_on_a_slow_disk(VELMO_TEST_CONTROL=fifo)
        self.send_control(fifo, "restart")
        self.assertEqual(self.wait_exit(shell, 60), 0)
        self.assert_saved_whole()
        # The new copy runs as the running instance: it launched its own sidecar and listens.
        new_sidecar = self.sidecar_pid(2)
        with open(f"/proc/{new_sidecar}/stat") as f:
            new_shell = self.track_pid(int(f.read().rsplit(")", 1)[1].split()[1]))
        self.assertNotEqual(new_shell, shell.pid)
        self.assertEqual(os.readlink(f"/proc/{new_shell}/exe"), os.path.join(BIN_DIR, "velmo-desktop-testhooks"))
        self.assertTrue(socket_answers(self.instance_file("app.velmo.desktop.sock")))

    def test_sigterm_lets_a_save_being_written_finish(self):
        shell = self.save_on_a_slow_disk()
        shell.send_signal(signal.SIGTERM)
        self.assertEqual(self.wait_exit(shell, 60), 0)
        self.assert_saved_whole()


# The top page's folder call, pending while its dialog is open, and a frame of another
# origin that posts into the same script message handler without the invocation key; once
# the frame is done, a call of the top page that comes after the frame's messages.
TOP_PAGE = """<!doctype html>
<html><body><script>
const settle = promise => promise.then(v => ({ ok: v }), e => ({ err: String(e) }));
settle(window.__velmo.invoke('pick_directory'))
  .then(answer => fetch('/report', { method: 'POST', body: JSON.stringify({ pick: answer }) }));
window.addEventListener('message', async (event) => {
  if (event.data !== 'frame done') return;
  const answer = await settle(window.__velmo.invoke('plugin:app|version'));
  fetch('/report', { method: 'POST', body: JSON.stringify({ after_frame: answer }) });
});
const frame = document.createElement('iframe');
frame.src = '%s';
document.body.appendChild(frame);
</script></body></html>
"""

FRAME_PAGE = """<!doctype html>
<html><body><script>
const handler = window.webkit.messageHandlers.velmo;
// A big keyless call in the page script's own form, from the top page's address.
handler.postMessage('{"callback":1,"error":2,"cmd":"pick_directory","key":"' + '0'.repeat(32) + '","page":' +
                    JSON.stringify(document.referrer) + ',"payload":[' + '{},'.repeat(%d) + '{}]}');
// Answers to every callback number the top page is likely to have pending.
for (let n = 1; n <= 41; n++) handler.postMessage(JSON.stringify({ callback: n, error: n + 1, cmd: 5 }));
fetch('/report', { method: 'POST', body: '"posted"' });
parent.postMessage('frame done', '*');
</script></body></html>
"""


class ForeignFrameTest(PageTest):
    def test_a_frame_without_the_key_settles_nothing_and_the_dialog_still_answers(self):
        frame = PageServer(FRAME_PAGE % ((8 << 20) // 3), host="127.0.0.2")
        self.addCleanup(frame.close)
        top = PageServer(TOP_PAGE % frame.url)
        self.addCleanup(top.close)
        shell = self.start_shell(exe="velmo-desktop-testhooks", VELMO_TEST_PAGE_URL=top.url,
                                 VELMO_SERVER_NO_ANNOUNCE="1", VELMO_TEST_PORT_WAIT_MS="3600000")
        self.wait_dialog(shell)
        self.assertEqual(frame.report(timeout=30), "posted")
        # Messages are taken in order: once the top page's later call is answered, every
        # message of the frame was taken.
        self.assertEqual(top.report(timeout=30), {"after_frame": {"err": "Command version not found"}})
        err = self.stderr_of(shell)
        self.assertIn("0" * 32, err, "the big message's drop")
        self.assertEqual(top.reports, [{"after_frame": {"err": "Command version not found"}}],
                         "the pending call was settled by the frame")
        # The first ten drops in full; the rest are counted with the next line written.
        self.assertGreaterEqual(err.count("velmo: dropped a page message: "), 10, err)
        self.assertLessEqual(err.count("velmo: dropped a page message: "), 42, err)
        self.assertNotIn("invalid message", err)
        self.assertIsNone(shell.poll())

        self.display.key("Escape")
        wait_until(lambda: len(top.reports) == 2, 30, what="the dialog's answer")
        self.assertEqual(top.reports[1], {"pick": {"ok": None}})
        self.assertIsNone(shell.poll())


class BigArraysTest(PageTest):
    def test_big_byte_arrays_get_the_same_argument_answers_as_small_ones(self):
        big = [7] * 100000
        shell, server = self.start_page([
            ["save_export", {"bytes": big}],
            ["save_export", {"suggestedName": 5, "bytes": big}],
            ["save_export", {"suggestedName": "x", "bytes": big[:-1] + [256]}],
            ["save_export", {"suggestedName": "x", "bytes": big[:-1] + [1.5]}],
            ["reveal_in_explorer", {"path": big}],
        ])
        name = "invalid args `suggestedName` for command `save_export`: "
        self.assertEqual(self.answers(server, 5), [
            {"err": name + "command save_export missing required key suggestedName"},
            {"err": name + "invalid type: integer `5`, expected a string"},
            {"err": "invalid args `bytes` for command `save_export`: invalid value: integer `256`, expected u8"},
            {"err": "invalid args `bytes` for command `save_export`: invalid type: floating point `1.5`, expected u8"},
            {"err": "invalid args `path` for command `reveal_in_explorer`: invalid type: sequence, expected a string"},
        ])
        self.assertEqual(len(self.shell_windows(shell)), 1, "no dialog opened")


class RevealTest(ShellTest):
    def setUp(self):
        super().setUp()
        self.item_dir = os.path.join(self.tmp, "dir with space")
        os.makedirs(self.item_dir)
        self.item = os.path.join(self.item_dir, "ä#1.txt")
        with open(self.item, "w") as f:
            f.write("x")
        self.bin_dir = os.path.join(self.tmp, "bin")
        os.makedirs(self.bin_dir)

    def reveal(self, paths, with_opener=True, **env):
        if with_opener:
            self.opener = RecordingOpener(self.bin_dir)
        server = PageServer(PAGE % json.dumps([["reveal_in_explorer", {"path": p}] for p in paths]))
        self.addCleanup(server.close)
        env.setdefault("PATH", self.bin_dir + os.pathsep + "/usr/bin:/bin")
        self.start_shell(exe="velmo-desktop-testhooks", VELMO_TEST_PAGE_URL=server.url, VELMO_SERVER_NO_ANNOUNCE="1",
                         VELMO_TEST_PORT_WAIT_MS="3600000", **env)

        def last():
            with server._lock:
                answers = server.reports[-1] if server.reports else []
            return answers if len(answers) == len(paths) else None
        return wait_until(last, 30, what="the reveal answers")

    def opened(self):
        return self.opener.opened()

    def file_manager(self, fail=False):
        """A private session bus, which the shell is then given, with the stand-in file manager on it."""
        self.bus = SessionBus(self.tmp)
        self.record = os.path.join(self.tmp, "shown")
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.bus.address)
        manager = subprocess.Popen([os.path.join(BIN_DIR, "velmo-test-file-manager"), self.record]
                                   + (["fail"] if fail else []), env=env, stdout=subprocess.PIPE, text=True)
        self.procs.append(manager)
        self.addCleanup(manager.stdout.close)
        self.assertEqual(manager.stdout.readline().strip(), "ready")

    def test_file_manager_on_the_bus_gets_the_items_uri(self):
        self.file_manager()
        # Relative to the shell's working directory, joined but not normalised.
        answers = self.reveal(["dir with space/./ä#1.txt", os.path.join(self.tmp, "missing.txt"), ""])
        self.assertEqual(answers, [{"ok": None}, {"err": "路径不存在"}, {"err": "路径不存在"}])
        def shown_items():
            if not os.path.exists(self.record):
                return None
            with open(self.record) as f:
                return f.read()
        shown = wait_until(shown_items, 10, what="ShowItems")
        self.assertEqual(shown, "file://" + self.tmp + "/dir%20with%20space/./%C3%A4%231.txt\n")
        time.sleep(0.5)
        self.assertIsNone(self.opened(), "xdg-open is not started when the file manager takes the call")

    def test_without_a_bus_xdg_open_opens_the_containing_folder(self):
        answers = self.reveal([self.item])  # the harness gives the shell a bus address where none listens
        self.assertEqual(answers, [{"ok": None}])
        self.assertEqual(wait_until(self.opened, 10, what="xdg-open"), [self.item_dir])

    def test_a_file_manager_that_answers_an_error_gets_xdg_open_instead(self):
        self.file_manager(fail=True)
        answers = self.reveal([self.item_dir + "/"])
        self.assertEqual(answers, [{"ok": None}])
        self.assertEqual(wait_until(self.opened, 10, what="xdg-open"), [self.tmp])

    def test_without_xdg_open_the_answer_is_its_start_error(self):
        answers = self.reveal([self.item], with_opener=False, PATH=self.bin_dir)
        self.assertEqual(answers, [{"err": "program not found"}])


if __name__ == "__main__":
    unittest.main()
