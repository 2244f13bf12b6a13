"""The manual's figures: what each claims, measured again on the processor's
own output with the generator's own measurements; and the generator, run
again, giving the committed page and figures byte for byte."""

import filecmp
import os
import sys
import tempfile
import unittest

import numpy as np

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
DOCS = os.path.join(ROOT, "docs")
sys.path.insert(0, os.path.join(ROOT, "scripts"))

import manual as generate  # noqa: E402

STATE_TOOL = os.environ["CORVANTIS_STATE_TOOL"]
PRESETS = os.environ["CORVANTIS_PRESETS_DIR"]


class Figures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.processor = generate.Processor(STATE_TOOL)

    @classmethod
    def tearDownClass(cls):
        cls.processor.close()

    def test_each_band_peaks_at_its_centre_with_its_gain(self):
        for rate in generate.RATES:
            for band, centre in generate.BANDS:
                around = np.geomspace(centre / 1.5, centre * 1.5, 301)  # the centre is the middle point
                for gain in (-18, -12, -6, 6, 12, 18):
                    with self.subTest(rate=rate, band=band, gain=gain):
                        level = generate.equaliser_db(self.processor, rate, around, **{band: gain})
                        self.assertAlmostEqual(level[150], gain, delta=0.05)
                        extreme = np.argmax(level) if gain > 0 else np.argmin(level)
                        self.assertLessEqual(abs(around[extreme] / centre - 1), 0.01)

    def test_every_band_at_zero_is_flat(self):
        for rate in generate.RATES:
            with self.subTest(rate=rate):
                self.assertLess(generate.flatness_db(self.processor, rate, generate.FREQUENCIES), 1e-6)

    def test_the_transfer_curve_is_odd_and_limited_by_the_clip(self):
        for drive in (0, 25, 50, 100):
            with self.subTest(drive=drive):
                ramp, out, mirrored = generate.transfer_curve(self.processor, drive)
                np.testing.assert_array_equal(mirrored, -out)
                self.assertLessEqual(np.max(np.abs(out)), 1.0)
                self.assertEqual(out[-1], 1.0)
                self.assertTrue(np.all(np.diff(out) >= 0), "the curve falls somewhere")

    def test_the_drive_adds_odd_harmonics_only(self):
        previous = -np.inf
        for drive in (0, 25, 50, 100):
            with self.subTest(drive=drive):
                levels = generate.harmonics_db(self.processor, drive)
                self.assertLess(np.max(levels[1::2]), -100, "even harmonics")
                self.assertGreater(levels[2], previous)
                previous = levels[2]

    def test_width_zero_is_mono_and_two_hundred_doubles_the_side(self):
        # Mono to the last bit of the wet signal; the mix, which adds back
        # each side's own dry signal at 100 % too, rounds apart by up to an
        # ulp or two.
        left, right = generate.width_output(self.processor, 0)
        np.testing.assert_allclose(left, right, rtol=0, atol=4 * 2.0 ** -24)
        self.assertLess(np.mean(left != right), 0.1)
        levels = generate.mid_side_levels(self.processor, [100, 200])
        self.assertAlmostEqual(levels[1][0], levels[0][0], delta=1e-4)
        self.assertAlmostEqual(levels[1][1] - levels[0][1], 20 * np.log10(2), delta=1e-3)

    def test_mix_output_and_clip(self):
        sine, dry = generate.sine_through(self.processor, drive=100, mix=0)
        np.testing.assert_array_equal(dry, sine)
        _, unity = generate.sine_through(self.processor)
        _, quieter = generate.sine_through(self.processor, output=-6)
        np.testing.assert_allclose(quieter, unity * 10 ** (-6 / 20), rtol=1e-6, atol=1e-7)
        _, clipped = generate.sine_through(self.processor, output=12)
        self.assertEqual(np.max(np.abs(clipped)), 1.0)
        self.assertGreater(np.sum(np.abs(clipped) == 1.0), 100)


class Generator(unittest.TestCase):
    def test_regenerating_gives_the_committed_files(self):
        with tempfile.TemporaryDirectory() as output:
            generate.main(STATE_TOOL, PRESETS, output)
            made = sorted(os.listdir(os.path.join(output, "manual")))
            committed = sorted(name for name in os.listdir(os.path.join(DOCS, "manual")) if name.endswith(".svg"))
            self.assertEqual(made, committed)
            for name in ["manual.html"] + [os.path.join("manual", name) for name in made]:
                with self.subTest(file=name):
                    self.assertTrue(filecmp.cmp(os.path.join(output, name), os.path.join(DOCS, name), shallow=False),
                                    f"docs/{name} differs from what scripts/manual makes: run it and commit")


if __name__ == "__main__":
    unittest.main()
