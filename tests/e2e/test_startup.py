import unittest

from harness import ShellTest

CONTEXT_FAILED = "the generated application context failed during creation"


class StartupTest(ShellTest):
    def test_main_window_is_created_hidden_with_its_settings(self):
        probe = self.display.probe()
        # The shipped program has no fault switch: the variable changes nothing. A sidecar
        # that never announces its port keeps the window hidden for the whole wait.
        shell = self.start_shell(VELMO_TEST_FAULT="context", VELMO_SERVER_NO_ANNOUNCE="1")
        wid, _ = probe.window_named("Velmo")
        probe.ping(wid)  # answered from the event loop: the start has finished

        self.assertEqual(self.display.map_state(wid), "IsUnMapped")
        self.assertEqual(probe.of(wid, "map"), [], "window main was never mapped")
        self.assertEqual(self.display.size(wid), (1200, 800))
        hints = self.display.normal_hints(wid)
        self.assertEqual(hints.get("program specified minimum size"), (900, 600))
        self.assertNotIn("program specified maximum size", hints)
        self.assertIsNone(shell.poll(), "the shell keeps running with its window hidden")

    def test_failing_context_creation_ends_before_any_window(self):
        probe = self.display.probe()
        shell = self.start_shell("velmo-desktop-testfaults", VELMO_TEST_FAULT="context")
        self.assertEqual(self.wait_exit(shell), 101)
        lines = self.stderr_of(shell).splitlines()
        self.assertIn(CONTEXT_FAILED, lines)
        self.assertEqual(lines[-1], CONTEXT_FAILED, "the start ends right after that line")
        self.assertTrue(any(line.startswith("thread ") for line in lines[:-1]),
                        "the context thread's own report comes first")
        probe.sync()
        self.assertEqual(probe.kinds("create"), [], "no window was ever created")

    def test_test_build_without_its_switch_starts_normally(self):
        probe = self.display.probe()
        shell = self.start_shell("velmo-desktop-testfaults")
        probe.ping(probe.window_named("Velmo")[0])
        self.assertIsNone(shell.poll())

    def test_start_without_a_usable_display_is_a_setup_failure(self):
        for name, env in (("no display", {"unset": ("DISPLAY", "WAYLAND_DISPLAY")}),
                          ("display that does not exist", {"DISPLAY": ":65000", "unset": ("WAYLAND_DISPLAY",)})):
            with self.subTest(name):
                shell = self.start_shell(name=name.replace(" ", "-"), **env)
                self.assertEqual(self.wait_exit(shell), 101)
                err = self.stderr_of(shell)
                self.assertIn("Failed to setup app: cannot open display", err)


if __name__ == "__main__":
    unittest.main()
