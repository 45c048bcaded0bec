import os
import subprocess
import unittest

from harness import BIN_DIR, ShellTest


class GtkBackendTest(ShellTest):
    """The backend's own tests need a window manager for focus and minimizing."""

    window_manager = True

    def test_real_window_and_exit_road(self):
        r = subprocess.run([os.path.join(BIN_DIR, "velmo_gtk_tests")], env=self.shell_env(), cwd=self.tmp,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=180)
        self.assertEqual(r.returncode, 0, r.stdout)


if __name__ == "__main__":
    unittest.main()
