"""Quit requests from the system (SIGTERM, SIGINT) store the state, with and
without a display; without one the audio host runs alone."""

import os
import signal
import unittest

from harness import AppTestCase, jack_device_setup, juce_base64_encode, make_blob, render_offline, test_signal, \
    wait_until, write_settings

INPUTS = ("Corvantis:in_1", "Corvantis:in_2")
OUTPUTS = ("Corvantis:out_1", "Corvantis:out_2")


class WithoutDisplay(AppTestCase):
    use_display = False

    def test_audio_host_runs_alone_and_sigterm_stores_the_state(self):
        # JACK named explicitly, so that the recording can be compared bit for
        # bit; the next test starts on the default device.
        blob = make_blob(input=6, high=-4.4, drive=22.2, width=0)
        write_settings(self.home, {"filterState": juce_base64_encode(blob), "shouldMuteInput": "0",
                                   "audioSetup": jack_device_setup(self.jack.rate, self.jack.period)})
        app = self.start_app(display=False)
        wait_until(lambda: "Corvantis:out_1" in self.jack.ports(), what="the app's JACK ports")

        signal_frames = test_signal(24000, seed=9)
        recording = self.jack.play_and_record(signal_frames, INPUTS, OUTPUTS)
        expected = render_offline(blob, signal_frames, self.jack.rate)
        n = expected.shape[1]
        self.assertTrue(any((recording[:, o:o + n] == expected).all()
                            for o in range(0, recording.shape[1] - n + 1, self.jack.period)))

        self.assertEqual(app.send(signal.SIGTERM), 0)
        self.assertEqual(self.stored_state(), blob)

    def test_first_start_without_display_stores_defaults_on_sigint(self):
        app = self.start_app(display=False)
        wait_until(self.jack.app_ports, what="the app's ports on the default device")
        self.assertEqual(app.send(signal.SIGINT), 0)
        self.assertEqual(self.stored_state(), self.default_blob())
        self.assertEqual(self.settings()["shouldMuteInput"], "1")


class WithWindow(AppTestCase):
    def load_state_through_the_menu(self, app, blob):
        path = os.path.join(self.home, "state.bin")
        with open(path, "wb") as f:
            f.write(blob)
        app.choose_from_options(3)
        app.choose_file("Load a saved state", path)

    def test_signals_store_the_state_loaded_during_the_run(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name):
                write_settings(self.home, {})
                app = self.start_app()
                blob = make_blob(mid=sig.value, mix=33.3)
                self.load_state_through_the_menu(app, blob)

                self.assertEqual(app.send(sig), 0)
                self.assertEqual(self.stored_state(), blob)
                self.assertIn("windowX", self.settings())

    def test_quit_request_closes_an_open_dialog(self):
        app = self.start_app()
        blob = make_blob(low=-11)
        self.load_state_through_the_menu(app, blob)
        app.choose_from_options(1)
        self.display.wait_for_window("Audio/MIDI Settings")

        self.assertEqual(app.send(signal.SIGTERM), 0)
        self.assertEqual(self.stored_state(), blob)


if __name__ == "__main__":
    unittest.main()
