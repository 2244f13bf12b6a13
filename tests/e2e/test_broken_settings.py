"""Damaged settings files start the app with its defaults, without a crash or a message."""

import os
import time
import unittest

from harness import AppTestCase, jack_device_setup, juce_base64_encode, make_blob, settings_path, write_settings


class BrokenSettings(AppTestCase):
    def write_raw(self, text):
        os.makedirs(os.path.dirname(settings_path(self.home)), exist_ok=True)
        with open(settings_path(self.home), "w") as f:
            f.write(text)

    def test_damaged_files_give_defaults(self):
        good_state = juce_base64_encode(make_blob(drive=50, mix=20))
        write_settings(self.home, {"filterState": good_state, "windowX": 10, "windowY": 10,
                                   "audioSetup": jack_device_setup()})
        with open(settings_path(self.home)) as f:
            valid = f.read()

        state_without_full_stop = good_state.replace(".", "", 1)
        broken = {
            "not XML": "this is not a settings file \x01\x02",
            "cut short": valid[: len(valid) // 2],
            "state without a full stop": valid.replace(good_state, state_without_full_stop),
            "state of zero bytes": valid.replace(good_state, "0."),
        }

        for name, text in broken.items():
            with self.subTest(name):
                self.write_raw(text)
                app = self.start_app()
                time.sleep(0.5)
                self.assertEqual(set(self.display.visible_windows()), {"Corvantis"})
                self.assertEqual(app.press_close_button(), 0)
                self.assertEqual(self.stored_state(), self.default_blob())

    def test_unusable_device_setups_open_the_default_device(self):
        setups = [
            '<VALUE name="audioSetup" val="garbage &lt;&lt;"/>',
            '<VALUE name="audioSetup"><NOTADEVICESETUP deviceType="JACK"/></VALUE>',
            '<VALUE name="audioSetup"><DEVICESETUP deviceType="No Such Type" audioOutputDeviceName="x"/></VALUE>',
        ]
        for setup in setups:
            with self.subTest(setup):
                self.write_raw('<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>' + setup + '</PROPERTIES>\n')
                app = self.start_app()
                self.assertIn("Corvantis:out_1", self.jack.ports())
                time.sleep(0.3)
                self.assertEqual(set(self.display.visible_windows()), {"Corvantis"})
                self.assertEqual(app.press_close_button(), 0)


if __name__ == "__main__":
    unittest.main()
