"""First start without a settings file, and closing with the close button."""

import unittest

from harness import SCREEN_HEIGHT, SCREEN_WIDTH, AppTestCase, juce_base64_decode

# The notification bar's light yellow, and the window's dark background.
BAR_COLOUR_MIN = (230, 230, 180)


class FirstStart(AppTestCase):
    def test_window_notification_and_stored_settings(self):
        app = self.start_app()
        x, y, w, h = app.geometry()
        self.display.screenshot("first-start")

        # Centred on the display (the X window may sit a few pixels off the framework's bounds).
        self.assertLessEqual(abs(x + w // 2 - SCREEN_WIDTH // 2), 4)
        self.assertLessEqual(abs(y + h // 2 - SCREEN_HEIGHT // 2), 4)

        # The bar "Audio input is muted to avoid feedback loop" shows under the title bar.
        bar = self.display.pixel(x + 10, y + 44)
        self.assertTrue(all(c >= m for c, m in zip(bar, BAR_COLOUR_MIN)), f"bar colour {bar}")

        self.assertEqual(app.press_close_button(), 0)

        settings = self.settings()
        for key in ("filterState", "windowX", "windowY", "shouldMuteInput", "audioSetup"):
            self.assertIn(key, settings)
        self.assertEqual(settings["shouldMuteInput"], "1")
        self.assertEqual(juce_base64_decode(settings["filterState"]), self.default_blob())
        self.assertLessEqual(abs(int(settings["windowX"]) - x), 4)
        self.assertLessEqual(abs(int(settings["windowY"]) - y), 4)

    def test_unmuting_hides_the_bar_and_is_kept(self):
        app = self.start_app()
        _, _, _, muted_height = app.geometry()

        app.set_input_muted(False)
        x, y, _, unmuted_height = app.geometry()
        self.display.screenshot("unmuted")
        self.assertEqual(muted_height - unmuted_height, 30)
        self.assertLess(sum(self.display.pixel(x + 10, y + 44)), 3 * 150)

        app.press_close_button()
        self.assertEqual(self.settings()["shouldMuteInput"], "0")

        again = self.start_app()
        self.assertEqual(again.geometry()[3], unmuted_height)

    def test_settings_dialog(self):
        app = self.start_app()
        app.choose_from_options(1)
        self.display.wait_for_window("Audio/MIDI Settings")
        self.display.screenshot("audio-midi-settings")
        self.display.key("Escape")
        self.display.wait_for_no_window("Audio/MIDI Settings")
        self.assertEqual(app.press_close_button(), 0)


if __name__ == "__main__":
    unittest.main()
