"""The manual's screenshots taken again from this build: the same pictures
as the committed ones, and the LV2 host's preset menu listing the factory
presets (in the order jalv happens to give them)."""

import os
import subprocess
import sys
import tempfile
import unittest

from PIL import Image

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
COMMITTED = os.path.join(ROOT, "docs", "manual")
sys.path[:0] = [os.path.join(ROOT, "scripts"), os.path.join(ROOT, "tests", "e2e")]

import manual_screenshots as shots  # noqa: E402
from harness import factory_presets  # noqa: E402

HOST_SHOT = "host-presets.png"
# The preset labels in jalv's menu, below its two commands and right of the
# radio marks.
PRESET_LABELS = "180x250+64+76"


def read_menu(path):
    """The menu's items as tesseract reads them: dark text on light."""
    with tempfile.TemporaryDirectory() as folder:
        image = os.path.join(folder, "menu.png")
        subprocess.run(["convert", path, "-crop", PRESET_LABELS, "+repage", "-colorspace", "gray", "-resize", "300%",
                        "-bordercolor", "white", "-border", "20", image], check=True, timeout=60)
        text = subprocess.run(["tesseract", image, "-", "--psm", "6"], capture_output=True, text=True, check=True,
                              timeout=60).stdout
    return sorted(line.strip() for line in text.splitlines() if line.strip())


class Screenshots(unittest.TestCase):
    def test_taking_them_again_gives_the_committed_pictures(self):
        with tempfile.TemporaryDirectory() as output:
            shots.main(os.environ["CORVANTIS_APP"], os.environ["CORVANTIS_STATE_TOOL"],
                       os.environ["CORVANTIS_WINDOWS_EXE"], os.environ["CORVANTIS_LV2_BUNDLE"], output)
            made = os.path.join(output, "manual")
            self.assertEqual(sorted(os.listdir(made)), sorted(shots.SCREENSHOTS))
            self.assertEqual(sorted(os.listdir(made)), sorted(n for n in os.listdir(COMMITTED) if n.endswith(".png")))
            presets = sorted(preset for preset, _, _ in factory_presets())
            for name in shots.SCREENSHOTS:
                with self.subTest(picture=name), open(os.path.join(made, name), "rb") as f, \
                        open(os.path.join(COMMITTED, name), "rb") as g:
                    if name == HOST_SHOT:
                        self.assertEqual(Image.open(f).size, Image.open(g).size)
                        for shot in (f.name, g.name):
                            self.assertEqual(read_menu(shot), presets)
                    else:
                        self.assertEqual(f.read(), g.read(), f"docs/manual/{name} differs: run scripts/manual and commit")


if __name__ == "__main__":
    unittest.main()
