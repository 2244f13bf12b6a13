"""The 64-bit ARM package as a user gets it: lintian, and the package installed
into a clean Debian 12 root for arm64, run under qemu-user, with nothing else.
There the LV2 plug-in and its presets are found where hosts look, the renderer
takes a factory preset by name and gives this machine's bits, and a purge
leaves nothing of the package behind."""

import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "render"))
from audiofiles import write_wav  # noqa: E402
from roots import CleanRoot, isolate, run_foreign_binaries  # noqa: E402
from test_render import test_signal  # noqa: E402

DEB = os.environ["CORVANTIS_DEB_ARM64"]
LV2_URI = os.environ["CORVANTIS_LV2_URI"]
RENDER = os.environ["CORVANTIS_RENDER"]
PRESETS = os.environ["CORVANTIS_PRESETS_DIR"]


isolate()

def run(*args):
    return subprocess.run(list(args), capture_output=True, text=True, check=True).stdout


class PackageFiles(unittest.TestCase):
    def test_an_arm64_package_with_arm64_binaries(self):
        self.assertEqual(run("dpkg-deb", "-f", DEB, "Architecture").strip(), "arm64")
        listing = run("dpkg-deb", "-c", DEB)
        self.assertIn("./usr/lib/vst3/Corvantis.vst3/Contents/aarch64-linux/Corvantis.so", listing)
        self.assertNotIn("x86_64-linux", listing)

    def test_lintian_finds_no_error_and_no_warning(self):
        result = subprocess.run(["lintian", "--fail-on", "error,warning", "--tag-display-limit", "0", DEB],
                                capture_output=True, text=True)
        self.assertEqual([line for line in result.stdout.splitlines() if re.match(r"^[EW]: ", line)], [])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)


class InACleanDebian12Arm64Root(CleanRoot, unittest.TestCase):
    CODENAME = "bookworm"
    ARCH = "arm64"

    @classmethod
    def setUpClass(cls):
        run_foreign_binaries(cls, "qemu-aarch64")
        cls.set_up_root()
        cls.install_package(DEB)

    def test_1_the_root_and_the_package_are_arm64(self):
        self.assertEqual(self.in_root("dpkg", "--print-architecture").strip(), "arm64")
        self.assertEqual(self.in_root("uname", "-m").strip(), "aarch64")
        with open(os.path.join(self.root, "usr/bin/corvantis-render"), "rb") as f:
            self.assertEqual(int.from_bytes(f.read(20)[18:20], "little"), 183)

    def test_2_lv2ls_lists_the_plugin_and_its_presets(self):
        self.in_root("apt-get", "install", "-y", "--no-install-recommends", "lilv-utils", timeout=900)
        self.assertIn(LV2_URI, self.in_root("lv2ls").splitlines())
        names = sorted(name[:-len(".corvantis")] for name in os.listdir(os.path.join(PRESETS, "state")))
        presets = self.in_root("lv2info", LV2_URI, timeout=600).split("\tPresets:")[1]
        self.assertEqual(sorted(line.strip() for line in presets.splitlines() if line.strip() in names), names)

    def test_3_the_renderer_takes_a_factory_preset_by_name(self):
        name = "Telephone"
        signal = os.path.join(self.root, "tmp", "in.wav")
        write_wav(signal, test_signal(48000, 48000), 48000, float_format=True)
        self.in_root("corvantis-render", "--quiet", "--bits", "32f", "--preset", name, "/tmp/in.wav", "/tmp/out.wav",
                     timeout=600)
        expected = os.path.join(self.root, "tmp", "expected.wav")
        run(RENDER, "--quiet", "--bits", "32f", "--state", os.path.join(PRESETS, "state", name + ".corvantis"), signal,
            expected)
        with open(expected, "rb") as f, open(os.path.join(self.root, "tmp", "out.wav"), "rb") as g:
            self.assertTrue(f.read() == g.read(), "the arm64 render differs from this machine's")

    def test_4_purge_leaves_nothing(self):
        self.assert_purge_leaves_nothing()


if __name__ == "__main__":
    unittest.main()
