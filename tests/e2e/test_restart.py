"""A restart keeps the values, the window position, the mute switch and the device setup."""

import unittest

from harness import SCREEN_HEIGHT, SCREEN_WIDTH, AppTestCase, jack_device_setup, juce_base64_encode, make_blob, \
    write_settings


class Restart(AppTestCase):
    def test_values_mute_and_device_survive_two_runs(self):
        blob = make_blob(drive=71.3, width=12.5, output=-9.9)
        write_settings(self.home, {"filterState": juce_base64_encode(blob), "shouldMuteInput": "0",
                                   "audioSetup": jack_device_setup(self.jack.rate, self.jack.period)})

        for _ in range(2):
            app = self.start_app()
            self.assertEqual(app.press_close_button(), 0)
            settings = self.settings()
            self.assertEqual(self.stored_state(), blob)
            self.assertEqual(settings["shouldMuteInput"], "0")
            self.assertEqual(settings["audioSetup"].tag, "DEVICESETUP")
            self.assertEqual(settings["audioSetup"].get("deviceType"), "JACK")
            self.assertEqual(settings["audioSetup"].get("audioDeviceRate"), "48000.0")

    def test_window_placement(self):
        # Each case: stored windowX and windowY (None: absent), and where the
        # window's left and top edges must land; "centre" centres on the display.
        cases = [
            ((100, 150), (100, 150)),
            ((SCREEN_WIDTH - 50, SCREEN_HEIGHT - 30), ("right", "bottom")),
            ((-400, -300), (0, 0)),
            ((-100, 200), "centre"),
            ((300, -100), "centre"),
            ((300, None), "centre"),
            ((None, None), "centre"),
        ]

        for stored, expected in cases:
            with self.subTest(stored=stored):
                values = {}
                if stored[0] is not None:
                    values["windowX"] = stored[0]
                if stored[1] is not None:
                    values["windowY"] = stored[1]
                write_settings(self.home, values)

                # Stopped with its case: a window left by a failed case would
                # be found as the next case's.
                app = self.start_app()
                try:
                    x, y, w, h = app.geometry()
                    self.assertEqual(app.press_close_button(), 0)
                finally:
                    app.kill()
                settings = self.settings()

                if expected == "centre":
                    want = ((SCREEN_WIDTH - w) // 2, (SCREEN_HEIGHT - h) // 2)
                else:
                    want = (SCREEN_WIDTH - w if expected[0] == "right" else expected[0],
                            SCREEN_HEIGHT - h if expected[1] == "bottom" else expected[1])

                # The framework places the window by its size before the
                # constrainer adds a 6-pixel border, so it may land up to 6
                # pixels off the exact figure.
                for actual in ((x, y), (int(settings["windowX"]), int(settings["windowY"]))):
                    self.assertLessEqual(abs(actual[0] - want[0]), 6, (actual, want))
                    self.assertLessEqual(abs(actual[1] - want[1]), 6, (actual, want))


if __name__ == "__main__":
    unittest.main()
