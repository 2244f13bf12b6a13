"""The Windows release as a user gets it. The installer and the zip as they
are built; then, under Wine in a fresh prefix on a virtual display, a silent
install, the installed app and plug-ins in use, installs over it, a silent
uninstall, and the interactive installer driven page by page."""

import os
import re
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "render"))

import numpy as np  # noqa: E402
import pefile  # noqa: E402

from audiofiles import wav_bytes  # noqa: E402
from harness import ARTEFACTS, factory_presets, files_below, wait_until  # noqa: E402
from wine import EXE, WINDOWS_DIR, WINE, start_wine  # noqa: E402

ROOT = os.path.join(os.path.dirname(__file__), "..", "..")
ARTEFACTS_DIR = os.path.dirname(WINDOWS_DIR)
VST3_BUNDLE = os.path.join(ARTEFACTS_DIR, "VST3", "Corvantis.vst3")
VST3_HOST = os.path.join(WINDOWS_DIR, "corvantis_vst3_host.exe")
CLAP_MODULE = os.path.join(ARTEFACTS_DIR, "CLAP", "Corvantis.clap")
RENDER_EXE = os.path.join(WINDOWS_DIR, "corvantis-render.exe")
CLAP_HOST = os.path.join(WINDOWS_DIR, "corvantis_clap_host.exe")
UNINSTALL_KEYS = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
PRESETS = os.environ["CORVANTIS_PRESETS_DIR"]
MANUAL = os.path.join(ROOT, "docs", "manual")


def string_table(pe):
    return {k.decode(): v.decode() for info in pe.FileInfo for entry in info if hasattr(entry, "StringTable")
            for table in entry.StringTable for k, v in table.entries.items()}


# Every artefact takes its version from the one the build gave the executable.
VERSION = string_table(pefile.PE(EXE, fast_load=False))["ProductVersion"]
INSTALLER = os.path.join(ARTEFACTS_DIR, "Installer", f"Corvantis-{VERSION}-windows-x64-setup.exe")
ZIP = os.path.join(ARTEFACTS_DIR, "Installer", f"Corvantis-{VERSION}-windows-x64.zip")


def read(path):
    with open(path, "rb") as f:
        return f.read()


class InstallerMetadata(unittest.TestCase):
    def test_64_bit_installer_with_version_record(self):
        pe = pefile.PE(INSTALLER)
        self.assertEqual(pe.FILE_HEADER.Machine, pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"])
        self.assertEqual(pe.OPTIONAL_HEADER.Subsystem, pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"])
        self.assertEqual(VERSION, "1.0.0")

        strings = string_table(pe)
        self.assertEqual(strings["CompanyName"], "Tessel Studios")
        self.assertEqual(strings["ProductName"], "Corvantis")
        self.assertEqual(strings["ProductVersion"], VERSION)
        self.assertEqual(strings["FileVersion"], VERSION)
        self.assertEqual(strings["FileDescription"], f"Corvantis {VERSION} Setup")
        fixed = pe.VS_FIXEDFILEINFO[0]
        self.assertEqual((fixed.ProductVersionMS >> 16, fixed.ProductVersionMS & 0xffff,
                          fixed.ProductVersionLS >> 16), tuple(int(n) for n in VERSION.split(".")))

    def test_portable_zip(self):
        top = f"Corvantis-{VERSION}-windows-x64/"
        with zipfile.ZipFile(ZIP) as archive:
            self.assertIsNone(archive.testzip())
            contents = {name[len(top):]: archive.read(name) for name in archive.namelist()}
            self.assertTrue(all(name.startswith(top) for name in archive.namelist()))

        bundle = {"Corvantis.vst3/" + name: data for name, data in files_below(VST3_BUNDLE).items()}
        presets = {"Presets/" + name: data for name, data in files_below(os.path.join(PRESETS, "state")).items()}
        presets.update({"VST3 Presets/Tessel Studios/Corvantis/" + name: data
                        for name, data in files_below(os.path.join(PRESETS, "vst3")).items()})
        self.assertEqual(len(presets), 2 * len(factory_presets()))
        manual = {"manual/" + name: data for name, data in files_below(MANUAL).items()}
        manual["manual.html"] = read(MANUAL + ".html")
        self.assertEqual(set(contents), {"Corvantis.exe", "corvantis-render.exe", "Corvantis.clap", "LICENSE.txt",
                                         "THIRD-PARTY-NOTICES.txt", "README.txt"} | set(bundle) | set(presets)
                         | set(manual))
        for name, data in manual.items():
            self.assertEqual(contents[name], data, name)
        for name, data in presets.items():
            self.assertEqual(contents[name], data, name)
        self.assertEqual(contents["Corvantis.exe"], read(EXE))
        self.assertEqual(contents["corvantis-render.exe"], read(RENDER_EXE))
        self.assertEqual(contents["Corvantis.clap"], read(CLAP_MODULE))
        for name, data in bundle.items():
            self.assertEqual(contents[name], data, name)
        self.assertEqual(contents["LICENSE.txt"], read(os.path.join(ROOT, "LICENSE")))
        self.assertEqual(contents["THIRD-PARTY-NOTICES.txt"], read(os.path.join(ROOT, "THIRD-PARTY-NOTICES.txt")))

        readme = contents["README.txt"].decode()
        self.assertIn(f"Corvantis {VERSION}", readme)
        self.assertIn(r"C:\Program Files\Common Files\VST3", readme)
        self.assertIn(r"C:\Program Files\Common Files\CLAP", readme)
        self.assertIn(r"%APPDATA%\Corvantis", readme)
        self.assertIn("corvantis-render --help", readme)
        self.assertIn(r"C:\Users\Public\Documents\Corvantis\Presets", readme)
        self.assertIn(r"C:\ProgramData\VST3 Presets\Tessel Studios\Corvantis", readme)


class UnderWine(unittest.TestCase):
    """One fresh Wine prefix for the class; each test starts and ends with
    nothing of ours installed."""

    @classmethod
    def setUpClass(cls):
        start_wine(cls, "wine-prefix-installer")
        drive = os.path.join(cls.prefix, "drive_c")
        cls.default_folder = os.path.join(drive, "Program Files", "Tessel Studios", "Corvantis")
        cls.vst3_folder = os.path.join(drive, "Program Files", "Common Files", "VST3", "Corvantis.vst3")
        cls.clap_folder = os.path.join(drive, "Program Files", "Common Files", "CLAP")
        cls.shortcut = os.path.join(drive, "ProgramData", "Microsoft", "Windows", "Start Menu", "Programs",
                                    "Corvantis.lnk")
        cls.manual_shortcut = os.path.join(os.path.dirname(cls.shortcut), "Corvantis Manual.lnk")
        cls.settings = os.path.join(drive, "users", os.environ.get("USER", "root"), "AppData", "Roaming",
                                    "Corvantis", "Corvantis.settings")
        cls.drive = drive
        cls.app_presets = os.path.join(drive, "users", "Public", "Documents", "Corvantis", "Presets")
        cls.vst3_presets = os.path.join(drive, "ProgramData", "VST3 Presets", "Tessel Studios", "Corvantis")

    def setUp(self):
        self.assertEqual(self.our_entries(), [], "an install of ours is left from before")
        self.addCleanup(self.uninstall_all)

    # --- Wine and the registry ---------------------------------------------

    def wine(self, *args, timeout=120, check=True):
        result = subprocess.run([WINE] + list(args), env=self.env, capture_output=True, text=True, timeout=timeout)
        if check:
            self.assertEqual(result.returncode, 0, f"{args}: {result.stdout[-1000:]} {result.stderr[-1000:]}; "
                             f"the display's server said: {self.display.server_said()!r}")
        return result

    def registry_values(self, key):
        """The values of a key in the 64-bit view, or None without the key."""
        result = self.wine("reg", "query", key, "/reg:64", check=False)
        if result.returncode != 0:
            if "Unable to find" in result.stdout + result.stderr:
                return None
            raise AssertionError(f"reg query {key} failed: {result.stdout[-1000:]} {result.stderr[-1000:]}")
        values = {}
        for line in result.stdout.splitlines():
            match = re.match(r"^\s+(\S+)\s+(REG_\w+)\s+(.*)$", line)
            if match:
                name, kind, data = match.groups()
                values[name] = int(data, 16) if kind == "REG_DWORD" else data
        return values

    def our_entries(self):
        """The registry view and name of each uninstall entry that is ours,
        by its name or its display name."""
        entries = []
        for view in ("/reg:64", "/reg:32"):
            listing = self.wine("reg", "query", UNINSTALL_KEYS, view, check=False).stdout
            for key in re.findall(r"^HKEY_\S+\\Uninstall\\(.+?)\s*$", listing, re.M):
                values = self.registry_values(f"{UNINSTALL_KEYS}\\{key}") or {}
                if key == "Corvantis" or values.get("DisplayName") == "Corvantis":
                    entries.append((view, key))
        return entries

    def windows_path(self, unix_path):
        return "C:\\" + os.path.relpath(unix_path, self.drive).replace("/", "\\")

    def unix_path(self, windows_path):
        return os.path.join(self.drive, *windows_path[3:].split("\\"))

    # --- install and uninstall ----------------------------------------------

    def install_silently(self, folder=None):
        # /D= takes the rest of the command line as it is, spaces and all, and
        # no quotes: Wine joins separate arguments with a space and quotes
        # only those with a space in them.
        args = [INSTALLER, "/S"] + (f"/D={self.windows_path(folder)}".split(" ") if folder else [])
        self.wine(*args, timeout=300)

    def uninstall_silently(self):
        """Runs the entry's QuietUninstallString, as Windows would. The NSIS
        uninstaller copies itself away and returns at once, so the test waits
        for the entry to go."""
        command = self.registry_values(UNINSTALL_KEYS + r"\Corvantis")["QuietUninstallString"]
        program, argument = re.match(r'^"([^"]+)"\s+(.*)$', command).groups()
        self.wine(program, argument)
        wait_until(lambda: not self.our_entries(), timeout=120, interval=0.5, what="the uninstall entry to go")
        wait_until(lambda: not os.path.exists(self.unix_path(program.rsplit("\\", 1)[0])),
                   timeout=60, interval=0.5, what="the install folder to go")

    def uninstall_all(self):
        if self.our_entries():
            self.uninstall_silently()

    # --- the installed state -------------------------------------------------

    def assert_installed(self, folder):
        self.assertEqual(set(os.listdir(folder)),
                         {"Corvantis.exe", "corvantis-render.exe", "LICENSE.txt", "THIRD-PARTY-NOTICES.txt",
                          "Uninstall.exe", "manual.html", "manual"})
        self.assertEqual(read(os.path.join(folder, "manual.html")), read(MANUAL + ".html"))
        self.assertEqual(files_below(os.path.join(folder, "manual")), files_below(MANUAL))
        self.assertEqual(read(os.path.join(folder, "Corvantis.exe")), read(EXE))
        self.assertEqual(read(os.path.join(folder, "corvantis-render.exe")), read(RENDER_EXE))
        self.assertEqual(read(os.path.join(folder, "LICENSE.txt")), read(os.path.join(ROOT, "LICENSE")))
        self.assertEqual(read(os.path.join(folder, "THIRD-PARTY-NOTICES.txt")),
                         read(os.path.join(ROOT, "THIRD-PARTY-NOTICES.txt")))
        self.assertEqual(files_below(self.vst3_folder), files_below(VST3_BUNDLE))
        self.assertEqual(files_below(self.clap_folder), {"Corvantis.clap": read(CLAP_MODULE)})
        self.assertEqual(files_below(self.app_presets), files_below(os.path.join(PRESETS, "state")))
        self.assertEqual(files_below(self.vst3_presets), files_below(os.path.join(PRESETS, "vst3")))
        self.assertTrue(os.path.isfile(self.shortcut))
        for shortcut, file in ((self.shortcut, "Corvantis.exe"), (self.manual_shortcut, "manual.html")):
            target, link = self.windows_path(os.path.join(folder, file)), read(shortcut)
            self.assertTrue(target.encode() in link or target.encode("utf-16-le") in link, target)

        self.assertEqual(self.our_entries(), [("/reg:64", "Corvantis")])
        values = self.registry_values(UNINSTALL_KEYS + r"\Corvantis")
        location = self.windows_path(folder)
        size = values.pop("EstimatedSize")
        self.assertEqual(values, {
            "DisplayName": "Corvantis", "DisplayVersion": VERSION, "Publisher": "Tessel Studios",
            "InstallLocation": location, "UninstallString": f'"{location}\\Uninstall.exe"',
            "QuietUninstallString": f'"{location}\\Uninstall.exe" /S', "NoModify": 1, "NoRepair": 1})
        payload = os.path.getsize(EXE) + os.path.getsize(RENDER_EXE) + os.path.getsize(CLAP_MODULE) + sum(
            len(data) for folder in (VST3_BUNDLE, self.app_presets, self.vst3_presets)
            for data in files_below(folder).values())
        self.assertAlmostEqual(size, payload / 1024, delta=payload / 1024 * 0.05)

    def assert_nothing_of_ours(self, folder):
        self.assertEqual(self.our_entries(), [])
        self.assertFalse(os.path.exists(self.shortcut))
        self.assertFalse(os.path.exists(self.manual_shortcut))
        self.assertFalse(os.path.exists(self.vst3_folder))
        self.assertFalse(os.path.exists(self.clap_folder))
        self.assertFalse(os.path.exists(folder))
        self.assertFalse(os.path.exists(os.path.join(self.drive, "Program Files", "Tessel Studios")))
        self.assertFalse(os.path.exists(os.path.join(self.drive, "users", "Public", "Documents", "Corvantis")))
        self.assertFalse(os.path.exists(os.path.join(self.drive, "ProgramData", "VST3 Presets")))

    # --- the journeys ---------------------------------------------------------

    def test_silent_install_then_the_app_and_the_plugins_in_use(self):
        self.install_silently()
        self.assert_installed(self.default_folder)

        app = subprocess.Popen([WINE, os.path.join(self.default_folder, "Corvantis.exe")], env=self.env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: app.poll() is None and app.kill())
        window = self.display.wait_for_window("Corvantis", timeout=60, process=app)
        self.display.screenshot("installer-installed-app")
        x, y, w, _ = self.display.geometry(window)
        self.display.click(x + w - 20, y + 16)
        self.assertEqual(app.wait(60), 0)
        self.assertTrue(os.path.isfile(self.settings))

        # The installed renderer finds the installed presets by name.
        with tempfile.TemporaryDirectory() as folder:
            source = os.path.join(folder, "in.wav")
            with open(source, "wb") as f:
                f.write(wav_bytes(np.zeros((4800, 2), np.int16), 48000))
            for index, (preset, _, _) in enumerate(factory_presets()[:2]):
                output = os.path.join(folder, f"out{index}.wav")
                self.wine(os.path.join(self.default_folder, "corvantis-render.exe"), "--preset", preset,
                          self.windows_path(source), self.windows_path(output))
                self.assertGreater(os.path.getsize(output), 4800 * 4)

        # Hosts that look where Windows hosts look, with no path given.
        found = self.wine(VST3_HOST, "find", timeout=300).stdout.splitlines()
        module = self.windows_path(os.path.join(self.vst3_folder, "Contents", "x86_64-win", "Corvantis.vst3"))
        self.assertEqual(found, [f"{module}\tCorvantis\tTessel Studios\t{VERSION}"])
        found = self.wine(CLAP_HOST, "find", timeout=300).stdout.splitlines()
        module = self.windows_path(os.path.join(self.clap_folder, "Corvantis.clap"))
        self.assertEqual(found, [f"{module}\tcom.tesselstudios.corvantis\tCorvantis\tTessel Studios\t{VERSION}"])
        # The installed CLAP lists the factory presets from inside itself.
        listed = [line.split("\t")[1] for line in self.wine(CLAP_HOST, "presets", module, timeout=300).stdout.splitlines()
                  if line.startswith("preset\t")]
        self.assertEqual(listed, [name for name, _, _ in factory_presets()])

    def test_install_over_an_install_then_uninstall_keeps_the_settings(self):
        os.makedirs(os.path.dirname(self.settings), exist_ok=True)
        settings = b'<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES/>\n'
        with open(self.settings, "wb") as f:
            f.write(settings)

        self.install_silently()
        self.install_silently()
        self.assert_installed(self.default_folder)

        # Into another folder: the earlier install goes, and one entry stays.
        elsewhere = os.path.join(self.drive, "Audio Tools", "Corvantis")
        self.install_silently(elsewhere)
        self.assert_installed(elsewhere)
        self.assertFalse(os.path.exists(self.default_folder))

        self.uninstall_silently()
        self.assert_nothing_of_ours(elsewhere)
        self.assertTrue(os.path.isdir(os.path.join(self.drive, "Audio Tools")))
        self.assertEqual(read(self.settings), settings)

    def test_interactive_install_page_by_page(self):
        os.makedirs(ARTEFACTS, exist_ok=True)
        log = open(os.path.join(ARTEFACTS, "installer-interactive-wine.log"), "wb")
        self.addCleanup(log.close)
        installer = subprocess.Popen([WINE, INSTALLER], env=dict(self.env, WINEDEBUG="err+all,fixme-all"),
                                     stdout=log, stderr=subprocess.STDOUT)
        self.addCleanup(lambda: installer.poll() is None and installer.kill())
        title = f"Corvantis {VERSION} Setup"
        try:
            window = self.display.wait_for_window(title, timeout=120)
        except AssertionError as error:
            log.flush()
            with open(log.name, "rb") as f:
                said = f.read()[-2000:].decode(errors="replace")
            raise AssertionError(f"{error}; installer's exit code: {installer.poll()}; Wine said: {said}") from None
        geometry = self.display.geometry(window)

        def page():
            return self.display.region(*geometry)

        def sidebar():
            """The left of the page below the header: the Modern UI's picture
            on the welcome and finish pages, plain on the others."""
            x, y, _, height = geometry
            return self.display.region(x + 20, y + height // 3, 100, height // 3)

        def settled():
            """The page, once two looks at it agree."""
            first = page()
            time.sleep(0.3)
            return first if page() == first else None

        def next_page(name, after):
            def changed():
                now = settled()
                return now if now is not None and now != after else None
            shown = wait_until(changed, timeout=120, interval=0.2, what=f"the {name} page")
            self.display.screenshot(f"installer-{name}")
            return shown

        def press_default_button():
            self.display.run("xdotool", "windowfocus", window, check=False)
            self.display.key("Return")

        # Each page's default button goes on: Next, I Agree, Next, Install;
        # the progress page goes on by itself to the finish page, whose
        # default button is Finish.
        shown = next_page("1-welcome", None)
        welcome_sidebar = sidebar()
        for name in ("2-licence", "3-components", "4-folder"):
            press_default_button()
            shown = next_page(name, shown)
        press_default_button()
        self.display.screenshot("installer-5-progress")
        wait_until(lambda: sidebar() == welcome_sidebar and settled() is not None, timeout=300, interval=0.5,
                   what="the finish page")
        self.display.screenshot("installer-6-finish")
        press_default_button()

        self.assertEqual(installer.wait(60), 0)
        self.display.wait_for_no_window(title, timeout=30)
        self.assert_installed(self.default_folder)
