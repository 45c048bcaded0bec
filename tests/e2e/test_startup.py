import unittest

from harness import ShellTest, wait_until


class StartupTest(ShellTest):
    def test_main_window_starts_hidden(self):
        # A sidecar that never announces its port keeps the window hidden for the whole wait.
        shell = self.start_shell(VELMO_SERVER_NO_ANNOUNCE="1")
        wid = self.main_window()
        self.assertEqual(self.display.map_state(wid), "IsUnMapped")
        self.assertIsNone(shell.poll(), "the shell keeps running with its window hidden")


if __name__ == "__main__":
    unittest.main()
