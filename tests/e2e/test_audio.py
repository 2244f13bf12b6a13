"""Audio through the device: the app's JACK output is the processor's own
output for the same input, bit for bit; with the input muted it is silence."""

import unittest

import numpy as np

from harness import AppTestCase, jack_device_setup, juce_base64_encode, make_blob, render_offline, test_signal, \
    write_settings

INPUTS = ("Corvantis:in_1", "Corvantis:in_2")
OUTPUTS = ("Corvantis:out_1", "Corvantis:out_2")


class AudioThroughTheDevice(AppTestCase):
    def start_with(self, blob, muted):
        write_settings(self.home, {
            "filterState": juce_base64_encode(blob),
            "audioSetup": jack_device_setup(self.jack.rate, self.jack.period),
            "shouldMuteInput": "1" if muted else "0",
        })
        return self.start_app()

    def test_output_matches_the_processor_bit_for_bit(self):
        blob = make_blob(input=4.5, low=-6.3, mid=2.2, high=9.9, drive=37.5, width=160, mix=80, output=-2.5)
        app = self.start_with(blob, muted=False)

        signal = test_signal(48000)
        recording = self.jack.play_and_record(signal, INPUTS, OUTPUTS)
        expected = render_offline(blob, signal, self.jack.rate)

        self.assertFalse(np.array_equal(expected, signal))
        offset = self.assertAligned(recording, expected)
        self.assertEqual(offset % self.jack.period, 0)
        self.assertEqual(app.press_close_button(), 0)

    def test_muted_input_gives_silence(self):
        app = self.start_with(make_blob(drive=80), muted=True)
        recording = self.jack.play_and_record(test_signal(24000), INPUTS, OUTPUTS)
        self.assertFalse(np.any(recording))
        self.assertEqual(app.press_close_button(), 0)

    def assertAligned(self, recording, expected):
        n = expected.shape[1]
        for offset in range(recording.shape[1] - n + 1):
            if np.array_equal(recording[:, offset:offset + n], expected):
                return offset
        first = np.flatnonzero(recording[0])
        self.fail(f"recording does not contain the expected output (first non-zero frame {first[:1]})")


if __name__ == "__main__":
    unittest.main()
