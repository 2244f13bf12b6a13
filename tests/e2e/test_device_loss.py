"""When the audio device goes away: the notice, the user's choice kept, and
the device back by itself, on a real JACK server and a real PipeWire stopped
and started again."""

import shutil
import tempfile
import time
import unittest

from harness import App, AppTestCase, PipeWire, jack_device_setup, juce_base64_encode, make_blob, render_offline, test_signal, \
    wait_until, write_settings

VALUES = dict(input=2.5, low=-4.0, mid=3.0, high=1.5, drive=35.0, width=140.0, mix=80.0, output=-2.0)
LOST = "Audio device unavailable: system (JACK) \u2014 reconnecting\u2026"
BACK = "Audio device back: system (JACK)"
APP_PORTS = ["Corvantis:in_1", "Corvantis:in_2", "Corvantis:out_1", "Corvantis:out_2"]


class DeviceLoss(AppTestCase):
    def setUp(self):
        super().setUp()
        # Each test stops the class's server; the next one finds it running.
        self.addCleanup(lambda: self.jack.is_running() or self.jack.start())
        self.blob = make_blob(**VALUES)
        write_settings(self.home, {"filterState": juce_base64_encode(self.blob), "shouldMuteInput": "0",
                                   "audioSetup": jack_device_setup(self.jack.rate, self.jack.period)})

    def wait_for_ports(self, app, timeout):
        """Waits for the app's four ports; a timeout says which the server
        listed, and what the app printed."""
        listed = []

        def there():
            listed[:] = sorted(self.jack.app_ports())
            return listed == APP_PORTS

        try:
            wait_until(there, timeout=timeout, interval=0.2, what="the app's JACK ports")
        except AssertionError as error:
            state = "still runs" if app.process.poll() is None else f"ended with {app.process.returncode}"
            raise AssertionError(f"{error}; the server lists {listed or 'none'}; the app {state} and "
                                 f"said: {app.output()[-3000:]!r}") from None

    def window_pixels(self, app):
        return self.display.region(*app.geometry())

    def steady_window(self, app):
        def steady():
            first = self.window_pixels(app)
            time.sleep(0.5)
            return first if self.window_pixels(app) == first else None
        return wait_until(steady, timeout=30, interval=0.2, what="a steady window")

    def notice_shown(self, app):
        """The notice's colour across the top of the window (the input-mute
        bar, of the same look, is off in these tests)."""
        x, y, _, _ = app.geometry()
        return all(c >= m for c, m in zip(self.display.pixel(x + 10, y + 44), (230, 230, 180)))

    def assertPlaysBitExact(self):
        signal = test_signal(24000, seed=3)
        recording = self.jack.play_and_record(signal, APP_PORTS[:2], APP_PORTS[2:])
        expected = render_offline(self.blob, signal, self.jack.rate)
        n = expected.shape[1]
        self.assertTrue(any((recording[:, o:o + n] == expected).all()
                            for o in range(0, recording.shape[1] - n + 1, self.jack.period)))

    def assertChoiceKept(self):
        setup = self.settings()["audioSetup"]
        self.assertEqual(setup.tag, "DEVICESETUP")
        self.assertEqual((setup.get("deviceType"), setup.get("audioOutputDeviceName")), ("JACK", "system"))

    def test_server_stops_and_returns_while_the_app_runs(self):
        app = self.start_app()
        self.wait_for_ports(app, 10)
        _, _, _, height = app.geometry()
        before = self.steady_window(app)

        self.jack.stop()
        wait_until(lambda: app.geometry()[3] == height + 30 and self.notice_shown(app), timeout=10, interval=0.2,
                   what="the notice")
        self.display.screenshot("device-lost")

        self.jack.start()
        self.wait_for_ports(app, 10)
        wait_until(lambda: app.geometry()[3] == height and self.window_pixels(app) == before, timeout=10,
                   interval=0.2, what="the window as it was before")
        self.assertPlaysBitExact()

        self.assertEqual(app.press_close_button(), 0)
        self.assertEqual(self.stored_state(), self.blob)
        self.assertEqual(self.settings()["shouldMuteInput"], "0")
        self.assertChoiceKept()

    def test_app_starts_before_its_server(self):
        self.jack.stop()

        # Closed while the server is still away: the choice stays stored.
        app = self.start_app()
        wait_until(lambda: self.notice_shown(app), timeout=10, interval=0.2, what="the notice")
        self.assertEqual(app.press_close_button(), 0)
        self.assertChoiceKept()

        app = self.start_app()
        wait_until(lambda: self.notice_shown(app), timeout=10, interval=0.2, what="the notice")
        printed = app.output()
        time.sleep(5)  # two tries to reconnect, which print nothing
        self.assertEqual(app.output(), printed)
        self.jack.start()
        self.wait_for_ports(app, 10)
        wait_until(lambda: not self.notice_shown(app), timeout=10, interval=0.2, what="the notice to go")
        self.assertPlaysBitExact()
        self.assertEqual(app.press_close_button(), 0)
        self.assertChoiceKept()
        self.assertEqual(self.stored_state(), self.blob)

    def test_without_a_display_the_lines_go_to_standard_error(self):
        app = self.start_app(display=False)
        self.wait_for_ports(app, 10)

        self.jack.stop()
        wait_until(lambda: LOST in app.output(), timeout=10, what="the line saying the device is lost")
        time.sleep(5)  # two tries to reconnect
        self.jack.start()
        self.wait_for_ports(app, 10)
        wait_until(lambda: BACK in app.output(), timeout=10, what="the line saying the device is back")
        self.assertPlaysBitExact()

        self.assertEqual(app.send(15), 0)
        lines = app.output().splitlines()
        self.assertEqual([line for line in lines if "Audio device" in line], [LOST, BACK])
        self.assertChoiceKept()

    def save_absent_interface(self, **values):
        """Stores a JACK setup naming a device the server does not have, so
        that the framework falls back to JACK's "system"."""
        setup = jack_device_setup(self.jack.rate, self.jack.period)
        setup.set("audioOutputDeviceName", "absent-interface")
        setup.set("audioInputDeviceName", "absent-interface")
        write_settings(self.home, {"shouldMuteInput": "0", "audioSetup": setup, **values})

    def test_a_fallback_plays_while_the_choice_is_kept(self):
        self.save_absent_interface(filterState=juce_base64_encode(self.blob))

        # The framework falls back to JACK's "system"; the retries for the
        # chosen device leave it playing.
        app = self.start_app(display=False)
        self.wait_for_ports(app, 10)
        wait_until(lambda: "Audio device unavailable: absent-interface (JACK)" in app.output(), timeout=10,
                   what="the line saying the chosen device is away")
        time.sleep(5)
        self.assertPlaysBitExact()

        self.assertEqual(app.send(15), 0)
        self.assertEqual(len([line for line in app.output().splitlines() if "Audio device" in line]), 1)
        self.assertEqual(self.settings()["audioSetup"].get("audioOutputDeviceName"), "absent-interface")

    def test_a_choice_in_the_settings_wins(self):
        self.save_absent_interface()
        app = self.start_app()
        wait_until(lambda: self.notice_shown(app), timeout=10, interval=0.2, what="the notice")

        # The notice's button opens the settings; there the user picks the
        # first device type, ALSA, whose first device is ALSA's JACK plug-in.
        x, y, w, height = app.geometry()
        self.display.click(x + w - 45, y + 44)
        dialog = self.display.wait_for_window("Audio/MIDI Settings")
        dx, dy, _, _ = self.display.drawn(dialog)
        self.display.click(dx + 328, dy + 63)
        # The device types' menu opens below its box and takes the keys in order.
        self.display.wait_for_window("menu")
        self.display.key("Down", "Return")
        wait_until(lambda: app.geometry()[3] == height - 30, timeout=10, interval=0.2, what="the notice to go")

        time.sleep(5)  # no more tries for the setup the user left
        self.assertEqual(app.send(15), 0)
        self.assertEqual([line for line in app.output().splitlines() if "Audio device" in line],
                         [LOST.replace("system", "absent-interface"),
                          "Audio device back: JACK Audio Connection Kit (ALSA)"])
        setup = self.settings()["audioSetup"]
        self.assertEqual((setup.get("deviceType"), setup.get("audioOutputDeviceName")),
                         ("ALSA", "JACK Audio Connection Kit"))


class PipeWireRestart(unittest.TestCase):
    """The app on ALSA's default device, which is PipeWire's ALSA plug-in."""

    APP = "PipeWire ALSA [Corvantis]"

    def test_streams_come_back_after_a_restart(self):
        pipewire = PipeWire()
        self.addCleanup(pipewire.close)
        home = tempfile.mkdtemp(prefix="corvantis-home-")
        self.addCleanup(shutil.rmtree, home, ignore_errors=True)
        app = App(home, sound_server=pipewire)
        self.addCleanup(app.kill)

        def running():
            streams = pipewire.streams(self.APP)
            return streams if sorted(streams) == ["ALSA Capture", "ALSA Playback"] and \
                set(streams.values()) == {"running"} else None

        wait_until(running, timeout=20, interval=0.5, what="the app's streams")
        pipewire.stop()
        lost = wait_until(lambda: [line for line in app.output().splitlines() if "unavailable" in line],
                          timeout=20, interval=0.5, what="the line saying the device is lost")
        pipewire.start()
        wait_until(running, timeout=10, interval=0.5, what="the app's streams to come back")
        wait_until(lambda: "Audio device back" in app.output(), timeout=10, what="the line saying it is back")
        time.sleep(5)  # callbacks must go on, or the device would be reported lost again

        self.assertEqual(app.send(15), 0)
        self.assertEqual(len(lost), 1, lost)
        self.assertEqual(len([line for line in app.output().splitlines() if "Audio device" in line]), 2)


if __name__ == "__main__":
    unittest.main()
