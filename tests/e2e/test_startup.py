import unittest

from harness import ShellTest, wait_until


class StartupTest(ShellTest):
    def test_main_window_starts_hidden(self):
        shell = self.start_shell()
        wid = self.main_window()
        self.assertEqual(self.display.map_state(wid), "IsUnMapped")
        self.assertIsNone(shell.poll(), "the shell keeps running with its window hidden")


if __name__ == "__main__":
    unittest.main()
