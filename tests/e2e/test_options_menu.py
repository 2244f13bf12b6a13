"""The "Options" menu: settings dialog, saving, loading and resetting the state."""

import os
import unittest

from harness import AppTestCase, jack_device_setup, juce_base64_encode, make_blob, render_offline, test_signal, \
    wait_until, write_settings

NON_DEFAULT = dict(input=-3.3, low=4.2, mid=-7.1, high=5.5, drive=40, width=150, mix=75, output=-1.5)


class OptionsMenu(AppTestCase):
    def start_with_state(self, blob, **extra):
        write_settings(self.home, {"filterState": juce_base64_encode(blob), **extra})
        return self.start_app()

    def assertOnlyMainWindow(self, app):
        app.sync()
        self.assertEqual(set(self.display.visible_windows()), {"Corvantis"})

    def test_items_in_order_and_cancelled_choosers(self):
        blob = make_blob(**NON_DEFAULT)
        app = self.start_with_state(blob, lastStateFile=os.path.join(self.home, "kept.bin"))

        for item, title in ((1, "Audio/MIDI Settings"), (2, "Save current state"), (3, "Load a saved state")):
            app.choose_from_options(item)
            self.display.wait_for_window(title)
            self.display.key("Escape")
            self.display.wait_for_no_window(title)
            self.assertOnlyMainWindow(app)

        self.assertEqual(app.press_close_button(), 0)
        self.assertEqual(self.settings()["lastStateFile"], os.path.join(self.home, "kept.bin"))
        self.assertEqual(self.stored_state(), blob)

    def test_the_menu_opens_below_its_button_clear_of_the_pointer(self):
        # Under the pointer, the release of the click that opened it could
        # pick the item there.
        app = self.start_app()
        _, y, _, _ = app.geometry()
        # The click is at (x + 38, y + 15); the button's lower edge is 24
        # pixels below the window's top.
        _, menu_top, _, _ = self.display.geometry(app.open_options_menu())
        self.assertGreaterEqual(menu_top, y + 24)
        self.display.key("Escape")
        self.display.wait_for_no_window("menu")
        self.assertEqual(app.press_close_button(), 0)

    def test_save_writes_the_state_blob_and_asks_before_overwriting(self):
        blob = make_blob(**NON_DEFAULT)
        app = self.start_with_state(blob)
        path = os.path.join(self.home, "saved.corvantis")

        app.choose_from_options(2)
        app.choose_file("Save current state", path)
        wait_until(lambda: os.path.exists(path), what="the saved file")
        with open(path, "rb") as f:
            self.assertEqual(f.read(), blob)

        with open(path, "wb") as f:
            f.write(b"old")
        app.choose_from_options(2)
        app.choose_file("Save current state", path, confirm_overwrite=True)
        self.display.wait_for_window("File already exists")
        self.display.key("Return")
        wait_until(lambda: open(path, "rb").read() == blob, what="the overwritten file")

        self.assertEqual(app.press_close_button(), 0)
        self.assertEqual(self.settings()["lastStateFile"], path)

    def test_load_restores_and_unreadable_files_change_nothing(self):
        app = self.start_app()
        blob = make_blob(**NON_DEFAULT)
        good, empty, garbage = (os.path.join(self.home, n) for n in ("good.bin", "empty.bin", "garbage.bin"))
        for path, content in ((good, blob), (empty, b""), (garbage, b"VC2!\x10\x00\x00\x00<not a document")):
            with open(path, "wb") as f:
                f.write(content)

        app.choose_from_options(3)
        app.choose_file("Load a saved state", good)

        for path in (empty, garbage):
            app.choose_from_options(3)
            app.choose_file("Load a saved state", path)
            self.assertOnlyMainWindow(app)

        self.assertEqual(app.press_close_button(), 0)
        self.assertEqual(self.stored_state(), blob)
        self.assertEqual(self.settings()["lastStateFile"], garbage)

    def test_files_that_cannot_be_a_state_are_refused_at_once(self):
        blob = make_blob(**NON_DEFAULT)
        app = self.start_with_state(blob)

        fifo = os.path.join(self.home, "pipe")
        os.mkfifo(fifo)
        huge = os.path.join(self.home, "huge.bin")
        with open(huge, "wb") as f:
            f.write(blob)
            f.truncate(5 << 30)  # five gigabytes, sparse

        for path in (fifo, "/dev/zero", huge):
            with self.subTest(path=path):
                app.choose_from_options(3)
                app.choose_file("Load a saved state", path)
                self.display.wait_for_window("Error whilst loading", timeout=5)
                self.display.key("Return")
                self.display.wait_for_no_window("Error whilst loading")

        self.assertEqual(app.press_close_button(), 0)
        self.assertEqual(self.stored_state(), blob)

    def test_a_file_that_cannot_be_written_shows_a_warning(self):
        app = self.start_app()
        # Nothing can create a file in /proc, not even root.
        app.choose_from_options(2)
        app.choose_file("Save current state", "/proc/corvantis-state.bin")
        self.display.wait_for_window("Error whilst saving")
        self.display.screenshot("error-whilst-saving")
        self.display.key("Return")
        self.display.wait_for_no_window("Error whilst saving")
        self.assertEqual(app.press_close_button(), 0)
        self.assertEqual(self.settings()["lastStateFile"], "/proc/corvantis-state.bin")

    def test_reset_restores_defaults_while_audio_runs(self):
        app = self.start_with_state(make_blob(**NON_DEFAULT), shouldMuteInput="0",
                                    audioSetup=jack_device_setup(self.jack.rate, self.jack.period))
        app.choose_from_options(4)

        wait_until(lambda: "filterState" not in self.settings(), timeout=4.0,
                   what="filterState to leave the settings file")

        default = self.default_blob()
        signal = test_signal(24000, seed=5)
        recording = self.jack.play_and_record(signal, ("Corvantis:in_1", "Corvantis:in_2"),
                                              ("Corvantis:out_1", "Corvantis:out_2"))
        expected = render_offline(default, signal, self.jack.rate)
        n = expected.shape[1]
        self.assertTrue(any((recording[:, o:o + n] == expected).all() for o in range(0, recording.shape[1] - n + 1,
                                                                                     self.jack.period)))

        self.assertEqual(app.press_close_button(), 0)
        self.assertEqual(self.stored_state(), default)
        self.assertEqual(self.settings()["shouldMuteInput"], "0")


if __name__ == "__main__":
    unittest.main()
