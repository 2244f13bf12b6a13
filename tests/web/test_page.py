"""The try-it page in Debian's Chromium, headless, served from 127.0.0.1, used
as a person uses it: open a file, pick a preset, move a control with the
keyboard, bypass, play, download. The download must be the renderer's file
byte for byte; no console error, and no request beyond the page's origin."""

import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "render"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "audiofiles"))
from audiofiles import wav_bytes  # noqa: E402
from cases import cases as table_cases  # noqa: E402
from browsers import assert_stayed_clean, started  # noqa: E402

SITE = os.environ["CORVANTIS_WEB_SITE"]
RENDER = os.environ["CORVANTIS_RENDER"]
PRESETS = os.environ["CORVANTIS_PRESETS_DIR"]
ARTEFACTS = os.environ.get("CORVANTIS_ARTEFACTS", tempfile.gettempdir())


def signal_of(frames, rate, seed=5):
    generator = np.random.default_rng(seed)
    t = np.arange(frames) / rate
    left = 0.5 * np.sin(2 * np.pi * 220 * t) + 0.1 * generator.standard_normal(frames)
    right = 0.4 * np.sin(2 * np.pi * 2500 * t) + 0.1 * generator.standard_normal(frames)
    return np.clip(np.stack([left, right], axis=1), -0.95, 0.95)


class PageCase(unittest.TestCase):
    """The page open in a fresh browser, and what its suites share."""

    audio = True

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="corvantis-page-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.folder])
        self.server, self.browser = started(self, SITE, audio=self.audio)
        self.browser.open(self.server.origin + "/index.html")
        self.browser.wait_for("document.body && document.body.dataset.ready === 'true'", what="its controls")

    def tearDown(self):
        assert_stayed_clean(self, self.browser, self.server.origin)

    def open_file(self, name, data):
        path = os.path.join(self.folder, name)
        with open(path, "wb") as f:
            f.write(data)
        self.browser.set_files("#open", [path])
        return path

    def assert_download_is_the_renderers(self, source, bits, *settings):
        """Downloads the page's rendering in a format ("24" or "32f") and
        compares it with corvantis-render's of source with those settings."""
        b = self.browser
        downloads = os.path.join(self.folder, "downloads")
        os.makedirs(downloads, exist_ok=True)
        b.evaluate(f"(() => {{ const s = document.getElementById('bits'); s.value = '{bits}'; }})()")
        ours = b.download("#download", downloads)

        expected = os.path.join(self.folder, "expected.wav")
        subprocess.run([RENDER, "--quiet", "--force", *settings, "--bits", bits, source, expected],
                       check=True, timeout=120)
        with open(expected, "rb") as f:
            theirs = f.read()
        self.assertEqual(len(ours), len(theirs), source)
        self.assertTrue(ours == theirs, f"the page's download of {source} differs from the renderer's file")



class PageTest(PageCase):
    def test_a_file_through_the_page_as_a_user_does_it(self):
        b = self.browser
        rate = 44100
        samples = np.round(signal_of(rate * 3, rate) * 8388607).astype(np.int64)
        source = self.open_file("take.wav", wav_bytes(samples, rate, bits=24))
        b.wait_for("!document.getElementById('play').disabled", what="a file open")
        self.assertIn("take.wav: stereo, 44100 Hz, 3.0 s", b.evaluate("document.getElementById('file-info').textContent"))

        # A preset from the menu, with the keyboard: the menu has the ten, in the table's order.
        names = b.evaluate("[...document.getElementById('preset').options].map(o => o.value).filter(v => v)")
        self.assertEqual(len(names), 10)
        b.evaluate("document.getElementById('preset').focus()")
        b.key("ArrowDown", count=names.index("Vocal Presence") - names.index("Default"))
        b.wait_for("document.getElementById('preset').value === 'Vocal Presence'", what="the preset picked")
        b.wait_for("document.getElementById('value-mid').textContent === '2.5 dB'", what="the preset's values")

        # Field Drive up three steps with the arrow key: 8.0 to 8.3 %.
        b.evaluate("document.getElementById('parameter-drive').focus()")
        b.key("ArrowRight", count=3)
        b.wait_for("document.getElementById('value-drive').textContent === '8.3 %'", what="the drive moved")

        b.click("#bypass")
        b.wait_for("document.getElementById('bypass').checked", what="bypass on")
        b.click("#play")
        b.wait_for("document.body.dataset.playing === 'true'", what="the file playing")
        b.click("#bypass")
        b.screenshot(os.path.join(ARTEFACTS, f"web-{b.engine}-page.png"))
        b.click("#stop")

        # The download, as 24-bit WAV, against the renderer on the same file with the same values.
        self.assert_download_is_the_renderers(source, "24", "--state",
                                              os.path.join(PRESETS, "state", "Vocal Presence.corvantis"),
                                              "--set", "drive=8.3")
        b.screenshot(os.path.join(ARTEFACTS, f"web-{b.engine}-page-downloaded.png"))

        # A loud low note and ten seconds of digital silence, whose tail decays
        # to where flush-to-zero decides, as 32-bit float, from the defaults.
        rate = 48000
        tail = np.zeros((rate * 10, 2), dtype=np.float32)
        t = np.arange(rate // 2) / rate
        tail[:rate // 2, 0] = 0.99 * np.sin(2 * np.pi * 41 * t)
        tail[:rate // 2, 1] = -0.9 * np.sin(2 * np.pi * 55 * t)
        # This one dropped on the page.
        path = os.path.join(self.folder, "tail.wav")
        with open(path, "wb") as f:
            f.write(wav_bytes(tail, rate, float_format=True))
        b.drop_files("#drop", [path])
        b.wait_for("document.getElementById('file-info').textContent.startsWith('tail.wav')", what="the dropped file")
        b.evaluate("document.getElementById('preset').focus()")
        b.key("ArrowUp", count=len(names) + 1)
        b.key("ArrowDown")
        b.wait_for("document.getElementById('value-drive').textContent === '6.0 %'", what="the defaults")
        self.assert_download_is_the_renderers(os.path.join(self.folder, "tail.wav"), "32f")

        # On a phone-sized screen nothing is wider than the screen.
        # (The width compared is what a scroll bar beside the page leaves.)
        width, scrolled = b.layout_at(390, 844, 2)
        self.assertLessEqual(scrolled, width)
        b.screenshot(os.path.join(ARTEFACTS, f"web-{b.engine}-page-phone.png"))

    def test_what_the_renderer_refuses_the_page_refuses_and_keeps_the_sound(self):
        b = self.browser
        rate = 48000
        self.open_file("good.wav", wav_bytes(signal_of(rate, rate).astype(np.float32), rate, float_format=True))
        b.wait_for("!document.getElementById('play').disabled", what="a file open")
        info = b.evaluate("document.getElementById('file-info').textContent")

        cases = {
            "three.wav": wav_bytes(np.zeros((100, 3), dtype=np.int64), rate),
            "notes.txt": b"just some text, not audio",
            "short.wav": wav_bytes(np.zeros((1000, 2), dtype=np.int64), rate)[:-500],
        }
        # And some of the hostile files that the renderer once crashed or hung on.
        hostile = ("aiff-0-bit", "wav-huge-rate-and-align", "wav-list-past-end", "wav-smpl-claims-2-gib", "flac-marked-24-bit")
        cases.update({f"{name}.{extension}": data for name, extension, data, _ in table_cases() if name in hostile})
        for name, data in cases.items():
            path = self.open_file(name, data)
            b.wait_for("!document.getElementById('message').hidden", what=f"a message for {name}")
            message = b.evaluate("document.getElementById('message').textContent")
            result = subprocess.run([RENDER, "--quiet", path, os.path.join(self.folder, "out.wav")],
                                    capture_output=True, text=True, timeout=60)
            self.assertNotEqual(result.returncode, 0, name)
            self.assertIn(message, result.stderr, f"{name}: the page said {message!r}")
            self.assertEqual(b.evaluate("document.getElementById('file-info').textContent"), info)
            b.evaluate("document.getElementById('message').hidden = true")
        b.screenshot(os.path.join(ARTEFACTS, f"web-{b.engine}-page-refused.png"))


class WithoutAudioOutput(PageCase):
    """A browser with no audio server to play into."""

    audio = False

    def test_play_says_there_is_no_output_and_the_rest_works(self):
        b = self.browser
        rate = 48000
        samples = np.round(signal_of(rate * 20, rate) * 32767).astype(np.int64)
        source = self.open_file("take.wav", wav_bytes(samples, rate, bits=16))
        b.wait_for("!document.getElementById('play').disabled", what="a file open")
        b.click("#play")
        if b.engine in ("chromium", "webkit"):
            # These play into a silent output of their own when they find no
            # device (WebKit's GStreamer, Chromium's fake stream), so the page
            # sees a running context: Play must not hang there.
            b.wait_for("document.body.dataset.playing === 'true'", timeout=10, what="the file playing")
            b.click("#stop")
        else:
            b.wait_for("!document.getElementById('message').hidden", timeout=10, what="a message within seconds")
            self.assertEqual(b.evaluate("document.getElementById('message').textContent"),
                             "Nothing can play: this browser has no audio output. The rest of the page works, "
                             "downloads included.")
            self.assertNotEqual(b.evaluate("document.body.dataset.playing"), "true")
        b.screenshot(os.path.join(ARTEFACTS, f"web-{b.engine}-page-no-output.png"))

        # The controls and the download go on as before.
        b.evaluate("document.getElementById('parameter-drive').focus()")
        b.key("ArrowRight", count=2)
        b.wait_for("document.getElementById('value-drive').textContent === '6.2 %'", what="the drive moved")
        self.assert_download_is_the_renderers(source, "24", "--set", "drive=6.2")


if __name__ == "__main__":
    unittest.main()
