"""Audio through the Windows executable under Wine. Its device reaches a JACK
server on its dummy driver through Wine's ALSA driver and ALSA's JACK plug-in;
a JACK client plays into it and records it, and the recording equals the
Windows build's own offline render of the same input, bit for bit.

Everything this needs is the test's own: the HOME with ALSA's configuration,
the Wine prefix with its registry, the settings file with the device setup."""

import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))

from harness import ARTEFACTS, PARAMETER_SETS, Display, JackServer, juce_base64_encode, make_blob, stop_process, \
    test_signal, wait_until  # noqa: E402
from takes import describe_difference, take_until_exact  # noqa: E402
from wine import EXE, QUIET, WINE, render_under_wine, set_up_prefix  # noqa: E402


RATE, PERIOD = 48000, 256

# On a busy machine a take often loses frames somewhere on the way (JACK's
# dummy driver and Wine's audio threads run without real-time priority), so
# takes are short and there are many of them.
TAKES = 12
SIGNAL_FRAMES, SILENCE_FRAMES = RATE // 2, 4096

# The ports of JACK's ALSA plug-in in the app: capture in, playback out.
APP_INPUTS, APP_OUTPUTS = (":in_000", ":in_001"), (":out_000", ":out_001")

# ALSA's default device, which Wine's ALSA driver opens: JACK's ALSA plug-in
# itself, with two channels each way. It offers only the server's rate and
# 32-bit float, so every stream Wine opens on it runs at exactly that, and no
# stage converts. (Behind ALSA's "plug", a stream the app opened at another
# rate, as the framework does when it falls back to its default setup, was
# resampled on the way.) The plug-in must connect each of its ports somewhere
# when it starts: to the dummy driver's, which the test cuts from the app's
# inputs. Its JACK clients take the given name, the second one with "-01"
# added, so each run's ports are told apart from those of a run before.
ASOUNDRC = """\
pcm.!default {{
    type jack
    name "{client}"
    playback_ports {{ 0 system:playback_1 1 system:playback_2 }}
    capture_ports {{ 0 system:capture_1 1 system:capture_2 }}
}}
"""

# The app's device, as a user's saved setup names it: Wine's shared mode, at
# the JACK server's rate (the framework would otherwise choose 44.1 kHz), with
# Wine's period of 10 ms.
DEVICE_SETUP = {"deviceType": "Windows Audio", "audioOutputDeviceName": "Out: default",
                "audioInputDeviceName": "In: default", "audioDeviceRate": f"{RATE}.0",
                "audioDeviceBufferSize": "480"}

# How often a run is started again after the JACK library hung in it.
RUNS = 3


def hangs_in_jack_close(prefix):
    """Whether a thread of the app in this Wine prefix waits for a lock inside
    the JACK library's jack_client_close, which it then never gets: jack2
    1.9.21 can close a client while the client's notification thread holds
    that lock, and leave it taken (jack2's issue 395). ALSA's JACK plug-in
    opens and closes a JACK client for each stream Wine opens or probes, so
    on this route that happens now and then, at start or when Wine opens its
    device again; the thread is Wine's, in its ALSA driver, and the app's
    window no longer answers. Read off the app's stacks with gdb."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                command = f.read()
            with open(f"/proc/{pid}/environ", "rb") as f:
                environment = f.read().split(b"\0")
        except OSError:
            continue
        if os.path.basename(EXE).encode() not in command or f"WINEPREFIX={prefix}".encode() not in environment:
            continue
        stacks = subprocess.run(["gdb", "-p", pid, "-batch", "-ex", "thread apply all bt"], capture_output=True,
                                text=True, timeout=300).stdout
        if any("jack_client_close" in thread and re.search(r"mutex_lock|lll_lock_wait", thread)
               for thread in stacks.split("\nThread ")):
            return True
    return False


class WindowsAudio(unittest.TestCase):
    """A display, a JACK server, a HOME and a fresh Wine prefix for the class."""

    @classmethod
    def setUpClass(cls):
        # Each clean-up is registered as its process starts: tearDownClass
        # would not run after a failure further down.
        cls.display = Display()
        cls.addClassCleanup(cls.display.stop)
        cls.jack = JackServer(RATE, PERIOD)
        cls.addClassCleanup(cls.jack.close)

        cls.home = tempfile.mkdtemp(prefix="corvantis-wine-home-")
        cls.addClassCleanup(shutil.rmtree, cls.home, ignore_errors=True)
        cls.runs = 0

        prefix = os.path.join(cls.home, "wine-prefix")
        cls.env = dict(cls.jack.env, HOME=cls.home, WINEPREFIX=prefix, WINEDEBUG=QUIET, DISPLAY=cls.display.name)
        cls.addClassCleanup(subprocess.run, ["wineserver", "-k"], env=cls.env, capture_output=True)
        set_up_prefix(cls.env, "wineboot", "-i")
        # Wine's ALSA driver, not whichever other driver it would try first.
        set_up_prefix(cls.env, WINE, "reg", "add", r"HKCU\Software\Wine\Drivers", "/v", "Audio", "/d", "alsa", "/f")

        users = [d for d in glob.glob(os.path.join(prefix, "drive_c", "users", "*")) if not d.endswith("Public")]
        cls.settings_file = os.path.join(users[0], "AppData", "Roaming", "Corvantis", "Corvantis.settings")

    def start_app(self, blob):
        """Starts Corvantis.exe on its "Windows Audio" device, unmuted, with the
        given state; returns its JACK input and output ports once they are there.
        A run that hung in the JACK library is ended and started again."""
        for _ in range(RUNS):
            ports = self.start_run(blob)
            if ports is not None:
                return ports
            print("the JACK library hung in the app as it started; starting it again", file=sys.stderr)
            self.doCleanups()
        self.fail(f"the JACK library hung in each of {RUNS} runs")

    def start_run(self, blob):
        root = ET.Element("PROPERTIES")
        ET.SubElement(root, "VALUE", name="filterState", val=juce_base64_encode(blob))
        ET.SubElement(root, "VALUE", name="shouldMuteInput", val="0")
        ET.SubElement(ET.SubElement(root, "VALUE", name="audioSetup"), "DEVICESETUP", DEVICE_SETUP)
        os.makedirs(os.path.dirname(self.settings_file), exist_ok=True)
        ET.ElementTree(root).write(self.settings_file, encoding="UTF-8", xml_declaration=True)

        type(self).runs += 1
        client = f"corvantis-run-{self.runs}"
        with open(os.path.join(self.home, ".asoundrc"), "w") as f:
            f.write(ASOUNDRC.format(client=client))

        app = subprocess.Popen([WINE, EXE], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self.stop_app, app, client)
        return self.wait_for_app_ports(client)

    def wait_for_app_ports(self, client, timeout=240):
        """The run's ports once they are there, cut from the dummy driver's
        capture; None when the app hung in the JACK library instead."""
        try:
            inputs, outputs = wait_until(lambda: self.app_ports(client), timeout=timeout, interval=0.5,
                                         what="the app's JACK ports")
        except AssertionError:
            if hangs_in_jack_close(self.env["WINEPREFIX"]):
                return None
            raise
        for source, port in zip(("system:capture_1", "system:capture_2"), inputs):
            subprocess.run(["jack_disconnect", source, port], env=self.env, capture_output=True, timeout=30)
        return inputs, outputs

    def app_ports(self, client):
        """The two JACK inputs and two outputs of the run's clients, when all are there."""
        ports = [p for p in self.jack.ports() if p.startswith((client + ":", client + "-"))]
        inputs = sorted(p for p in ports if p.endswith(APP_INPUTS))
        outputs = sorted(p for p in ports if p.endswith(APP_OUTPUTS))
        return (inputs, outputs) if len(inputs) == 2 and len(outputs) == 2 else None

    def stop_app(self, app, client):
        # Ending the prefix's server ends every Wine process of the run at once.
        subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True, timeout=60)
        stop_process(app)

        def gone():
            ports = self.jack.ports()  # empty only when the server did not answer
            return ports and not any(p.startswith((client + ":", client + "-")) for p in ports)

        wait_until(gone, timeout=60, what="the app's JACK ports to go")

    def assertProcessesExactly(self, inputs, outputs, expected, signal):
        """Plays the signal through the app until one take comes back equal to
        the expected output, frame for frame; returns its delay."""
        offset, recording, reasons = take_until_exact(self.jack, signal, inputs, outputs, expected, TAKES)
        if offset is not None:
            return offset

        path = self.keep_artefact(recording, expected)
        if not any(reason.startswith("equal") for reason in reasons):
            self.fail(f"no take was equal even from its start, so some stage changes the samples: "
                      f"{describe_difference(recording, expected)} (last take in {path})")
        self.fail(f"every one of {TAKES} takes lost or repeated frames: {reasons} (last take in {path})")

    def keep_artefact(self, recording, expected):
        """Saves a take that failed, with what it should have been, for a look."""
        os.makedirs(ARTEFACTS, exist_ok=True)
        path = os.path.join(ARTEFACTS, f"wine-audio-{time.monotonic_ns()}.npz")
        np.savez(path, recording=recording, expected=expected)
        return path

    def test_shared_mode_is_the_offline_render_bit_for_bit(self):
        # The silence after the signal lets the filters' tails be compared too.
        signal = np.concatenate([test_signal(SIGNAL_FRAMES), np.zeros((2, SILENCE_FRAMES), np.float32)], axis=1)

        for values in PARAMETER_SETS:
            with self.subTest(values=values):
                blob = make_blob(**values)
                expected = render_under_wine(self.env, blob, signal, RATE, self.home)
                inputs, outputs = self.start_app(blob)
                offset = self.assertProcessesExactly(inputs, outputs, expected, signal)
                print(f"{values}: exact, {offset} frames late", file=sys.stderr)
                self.doCleanups()

    def test_jack_stops_and_returns_beneath_it(self):
        blob = make_blob(**PARAMETER_SETS[1])
        signal = np.concatenate([test_signal(SIGNAL_FRAMES), np.zeros((2, SILENCE_FRAMES), np.float32)], axis=1)
        expected = render_under_wine(self.env, blob, signal, RATE, self.home)

        for _ in range(RUNS):
            self.start_app(blob)
            window = self.display.wait_for_window("Corvantis", timeout=60)
            height = self.display.geometry(window)[3]

            # Wine's device fails with the server; the app says so and tries again.
            self.jack.stop()
            wait_until(lambda: self.display.geometry(window)[3] == height + 30, timeout=60, interval=0.5,
                       what="the device notice")
            self.display.screenshot("wine-device-lost")

            # Wine opens its device again 13 to 41 s after the server is back.
            self.jack.start()
            ports = self.wait_for_app_ports(f"corvantis-run-{self.runs}", timeout=120)
            if ports is not None:
                break
            print("the JACK library hung in the app as Wine opened its device again; once more", file=sys.stderr)
            self.doCleanups()
        else:
            self.fail(f"the JACK library hung in each of {RUNS} runs")

        wait_until(lambda: self.display.geometry(window)[3] == height, timeout=60, interval=0.5,
                   what="the device notice to go")
        self.assertProcessesExactly(*ports, expected, signal)

        x, y, w, _ = self.display.geometry(window)
        self.display.click(x + w - 20, y + 16)
        wait_until(lambda: "Corvantis" not in self.display.visible_windows(), timeout=60, what="the app to close")
        # The device chosen; the framework leaves out a buffer size that is
        # the device's default, as on any run that opened it.
        setup = ET.parse(self.settings_file).getroot().find("VALUE[@name='audioSetup']/DEVICESETUP")
        chosen = ("deviceType", "audioOutputDeviceName", "audioInputDeviceName", "audioDeviceRate")
        self.assertEqual({k: setup.get(k) for k in chosen}, {k: DEVICE_SETUP[k] for k in chosen})


if __name__ == "__main__":
    unittest.main()
