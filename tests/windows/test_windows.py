"""The Windows executable: its metadata as Windows reads it, and a first start
under Wine on a virtual display (no sound card there, so no audio)."""

import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))

import pefile  # noqa: E402

from harness import Display, juce_base64_decode, make_blob, wait_until  # noqa: E402

EXE = os.environ["CORVANTIS_WINDOWS_EXE"]
WINE = "/usr/lib/wine/wine64"
SYSTEM_DLLS = {"advapi32.dll", "comdlg32.dll", "dxgi.dll", "gdi32.dll", "imm32.dll", "kernel32.dll", "msvcrt.dll",
               "ole32.dll", "oleaut32.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "version.dll",
               "wininet.dll", "winmm.dll", "ws2_32.dll", "wsock32.dll", "uuid.dll", "rpcrt4.dll", "dsound.dll",
               "winspool.drv", "comctl32.dll"}


class Metadata(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(EXE)

    def test_version_record(self):
        fixed = self.pe.VS_FIXEDFILEINFO[0]
        version = lambda ms, ls: (ms >> 16, ms & 0xffff, ls >> 16, ls & 0xffff)
        self.assertEqual(version(fixed.FileVersionMS, fixed.FileVersionLS), (1, 0, 0, 0))
        self.assertEqual(version(fixed.ProductVersionMS, fixed.ProductVersionLS), (1, 0, 0, 0))

        tables = [table for info in self.pe.FileInfo for entry in info if hasattr(entry, "StringTable")
                  for table in entry.StringTable]
        self.assertEqual(len(tables), 1)
        self.assertEqual(tables[0].LangID, b"040904E4")
        self.assertEqual({k.decode(): v.decode() for k, v in tables[0].entries.items()}, {
            "CompanyName": "Tessel Studios", "FileDescription": "Corvantis", "FileVersion": "1.0.0",
            "ProductName": "Corvantis", "ProductVersion": "1.0.0"})

    def test_manifest_and_no_icon(self):
        types = {entry.id: entry for entry in self.pe.DIRECTORY_ENTRY_RESOURCE.entries}
        self.assertEqual(set(types), {pefile.RESOURCE_TYPE["RT_VERSION"], pefile.RESOURCE_TYPE["RT_MANIFEST"]})

        manifest_entry = types[pefile.RESOURCE_TYPE["RT_MANIFEST"]].directory.entries[0].directory.entries[0]
        data = self.pe.get_data(manifest_entry.data.struct.OffsetToData, manifest_entry.data.struct.Size).decode()
        self.assertIn('requestedExecutionLevel level="asInvoker"', data)
        self.assertIn('name="Microsoft.Windows.Common-Controls" version="6.0.0.0"', data)

    def test_gui_program_importing_only_system_dlls_and_exporting_nothing(self):
        self.assertEqual(self.pe.OPTIONAL_HEADER.Subsystem, pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"])
        self.assertEqual(self.pe.FILE_HEADER.Machine, pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"])
        self.assertFalse(hasattr(self.pe, "DIRECTORY_ENTRY_EXPORT"))
        imports = {entry.dll.decode().lower() for entry in self.pe.DIRECTORY_ENTRY_IMPORT}
        self.assertLessEqual(imports, SYSTEM_DLLS)


class UnderWine(unittest.TestCase):
    """One fresh Wine prefix inside the build tree for the class."""

    @classmethod
    def setUpClass(cls):
        # Each clean-up is registered as its process starts: tearDownClass
        # would not run after a failure further down.
        cls.display = Display()
        cls.addClassCleanup(cls.display.stop)
        cls.prefix = os.path.join(os.path.dirname(EXE), "wine-prefix")
        shutil.rmtree(cls.prefix, ignore_errors=True)
        cls.env = dict(os.environ, WINEPREFIX=cls.prefix, WINEDEBUG="-all", DISPLAY=cls.display.name)
        cls.addClassCleanup(subprocess.run, ["wineserver", "-k"], env=cls.env, capture_output=True)
        subprocess.run(["wineboot", "-i"], env=cls.env, check=True, capture_output=True, timeout=120)

    def test_device_types(self):
        helper = os.path.join(os.path.dirname(EXE), "corvantis_device_types.exe")
        result = subprocess.run([WINE, helper], env=self.env, capture_output=True, text=True, timeout=120)
        self.assertEqual(result.stdout.split("\n")[:-1], ["Windows Audio", "Windows Audio (Exclusive Mode)",
                                                        "Windows Audio (Low Latency Mode)", "DirectSound"])

    def test_first_start_and_close(self):
        app = subprocess.Popen([WINE, EXE], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            window = self.display.wait_for_window("Corvantis", timeout=30)
            time.sleep(1.0)
            self.display.screenshot("windows-first-start")
            x, y, w, _ = self.display.geometry(window)
            self.display.click(x + w - 20, y + 16)
            self.assertEqual(app.wait(60), 0)
        finally:
            if app.poll() is None:
                app.kill()

        appdata = os.path.join(self.prefix, "drive_c", "users", os.environ.get("USER", "root"), "AppData", "Roaming")
        settings_home = os.path.join(appdata, "Corvantis")
        wait_until(lambda: os.path.exists(os.path.join(settings_home, "Corvantis.settings")), timeout=10,
                   what="the settings file")
        settings = read_settings_file(os.path.join(settings_home, "Corvantis.settings"))
        self.assertEqual(juce_base64_decode(settings["filterState"]), make_blob())
        for key in ("windowX", "windowY", "shouldMuteInput"):
            self.assertIn(key, settings)


def read_settings_file(path):
    import xml.etree.ElementTree as ET
    return {v.get("name"): v.get("val") for v in ET.parse(path).getroot().findall("VALUE")}


if __name__ == "__main__":
    unittest.main()
