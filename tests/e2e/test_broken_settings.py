"""Damaged settings files start the app with its defaults, without a crash or a message."""

import os
import unittest

from harness import AppTestCase, jack_device_setup, juce_base64_encode, make_blob, settings_path, wait_until, \
    write_settings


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
                app.sync()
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
                wait_until(self.jack.app_ports, what="the app's ports on the default device")
                app.sync()
                self.assertEqual(set(self.display.visible_windows()), {"Corvantis"})
                self.assertEqual(app.press_close_button(), 0)


class UnwritableSettings(AppTestCase):
    """A settings file that cannot be written loses nothing already on disk."""

    def change_state_and_close(self, app):
        path = os.path.join(self.home, "state.bin")
        with open(path, "wb") as f:
            f.write(make_blob(drive=90, width=10))
        app.choose_from_options(3)
        app.choose_file("Load a saved state", path)
        self.assertEqual(app.press_close_button(), 0)

    def write_previous_settings(self):
        blob = make_blob(drive=33.3, mix=45)
        write_settings(self.home, {"filterState": juce_base64_encode(blob), "windowX": 120, "windowY": 80,
                                   "shouldMuteInput": "1"})
        with open(settings_path(self.home), "rb") as f:
            return blob, f.read()

    def assertPreviousFileIntact(self, blob, previous):
        with open(settings_path(self.home), "rb") as f:
            self.assertEqual(f.read(), previous)
        self.assertEqual(self.stored_state(), blob)

    def test_full_disk(self):
        blob, previous = self.write_previous_settings()
        app = self.start_app(file_size_limit=len(previous) // 2)
        self.change_state_and_close(app)
        self.assertPreviousFileIntact(blob, previous)
        leftovers = [n for n in os.listdir(os.path.dirname(settings_path(self.home))) if "Corvantis" in n]
        self.assertEqual(leftovers, ["Corvantis.settings"])

    @unittest.skipIf(os.geteuid() == 0, "root writes into read-only folders")
    def test_read_only_folder(self):
        blob, previous = self.write_previous_settings()
        folder = os.path.dirname(settings_path(self.home))
        os.chmod(folder, 0o555)
        try:
            app = self.start_app()
            self.change_state_and_close(app)
        finally:
            os.chmod(folder, 0o755)
        self.assertPreviousFileIntact(blob, previous)


if __name__ == "__main__":
    unittest.main()
