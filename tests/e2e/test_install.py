"""`cmake --install` as a packager runs it, and the installed shell as a user starts it."""

import configparser
import os
import re
import subprocess
import unittest

from harness import BIN_DIR, ShellTest, image_size, wait_until

BUILD_DIR = os.environ.get("VELMO_BUILD_DIR", os.path.dirname(BIN_DIR))
APP_ID = "app.velmo.desktop"
SIZES = [16, 24, 32, 48, 64, 256]


class InstallTest(ShellTest):
    def install(self, *components):
        root = os.path.join(self.tmp, "root")
        for component in components or (None,):
            argv = ["cmake", "--install", BUILD_DIR, "--prefix", "/usr"]
            if component:
                argv += ["--component", component]
            r = subprocess.run(argv, env=dict(os.environ, DESTDIR=root), stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True)
            self.assertEqual(r.returncode, 0, r.stdout)
        return os.path.join(root, "usr")

    def test_installs_the_shell_privately_with_its_entry_icons_and_metainfo(self):
        usr = self.install()
        private = os.path.join(usr, "lib", APP_ID)
        link = os.path.join(usr, "bin", "velmo-desktop")
        self.assertEqual(os.readlink(link), f"../lib/{APP_ID}/velmo-desktop")
        # The manifest names everything installed, the link too: an uninstall from it leaves nothing.
        root = os.path.dirname(usr)
        installed = {os.path.join("/", os.path.relpath(os.path.join(folder, name), root))
                     for folder, dirs, files in os.walk(root) for name in files
                     + [d for d in dirs if os.path.islink(os.path.join(folder, d))]}
        with open(os.path.join(BUILD_DIR, "install_manifest.txt")) as f:
            self.assertEqual(set(f.read().splitlines()), installed)
        self.assertTrue(os.access(os.path.join(private, "velmo-desktop"), os.X_OK))
        # The server's own package brings the sidecar and its folders.
        self.assertEqual(os.listdir(private), ["velmo-desktop"])

        entry = os.path.join(usr, "share", "applications", f"{APP_ID}.desktop")
        r = subprocess.run(["desktop-file-validate", entry], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           text=True)
        self.assertEqual((r.returncode, r.stdout), (0, ""))
        parser = configparser.ConfigParser(interpolation=None)
        parser.optionxform = str
        parser.read(entry, encoding="utf-8")
        desktop = parser["Desktop Entry"]
        self.assertEqual((desktop["Name"], desktop["Icon"], desktop["StartupWMClass"], desktop["StartupNotify"]),
                         ("Velmo", APP_ID, APP_ID, "true"))
        self.assertEqual(desktop["Exec"], "velmo-desktop")

        metainfo = os.path.join(usr, "share", "metainfo", f"{APP_ID}.metainfo.xml")
        r = subprocess.run(["appstreamcli", "validate", "--no-net", "--strict", metainfo], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True)
        self.assertEqual(r.returncode, 0, r.stdout)

        for size in SIZES:
            png = os.path.join(usr, "share", "icons", "hicolor", f"{size}x{size}", "apps", f"{APP_ID}.png")
            self.assertEqual(image_size(png), (size, size))
        self.assertTrue(os.path.exists(os.path.join(usr, "share", "icons", "hicolor", "scalable", "apps",
                                                    f"{APP_ID}.svg")))

    def test_installed_shell_runs_the_stand_in_from_its_private_folder(self):
        usr = self.install(None, "stand-in")
        private = os.path.join(usr, "lib", APP_ID)
        self.assertEqual(sorted(os.listdir(private)), ["migrations", "velmo-desktop", "velmo-server", "web"])

        env_file = os.path.join(self.tmp, "sidecar.env")
        shell = self.start_shell(os.path.join(usr, "bin", "velmo-desktop"), VELMO_SERVER_ENV_FILE=env_file)
        self.sidecar_pid()
        self.navigation_port()
        wid = self.wait_viewable()
        env = self.read_env(env_file)
        # Found beside the real file, not beside the link, nor in the source tree.
        self.assertEqual(env["VELMO_WEB_DIST"], os.path.join(private, "web/dist"))
        self.assertEqual(env["VELMO_MIGRATIONS_DIR"], os.path.join(private, "migrations"))

        # The window carries the one app id and the icon group at every size.
        wm_class = self.display.x(["xprop", "-id", str(wid), "WM_CLASS"])
        self.assertEqual(wm_class.strip(), f'WM_CLASS(STRING) = "{APP_ID}", "{APP_ID}"')
        icons = self.display.x(["xprop", "-len", "1000000000", "-id", str(wid), "_NET_WM_ICON"])
        self.assertEqual([int(w) for w, h in re.findall(r"Icon \((\d+) x (\d+)\)", icons)], SIZES)
        wait_until(lambda: os.path.isdir(os.path.join(self.data_dir, "webkit")), 10, what="WebKit's data folder")

        shell.terminate()
        self.assertEqual(self.wait_exit(shell, 15), 0)


if __name__ == "__main__":
    unittest.main()
