"""The VST3 and the LV2 plug-in in Ardour 7, run headless by its own session
tools on the dummy backend: a session with a track per format and parameter
set, the test signal on every track as an imported whole-file region, the
eight values set through Ardour's controls, each track exported on its own as
32-bit float. Every export must be the processor's own offline output, bit for
bit; the session is saved, and loaded again in new processes, for the
exports and for the values. In a session of its own, each LV2 factory preset
is found by its label and loaded."""

import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

import numpy as np

from harness import ARTEFACTS, PARAMETER_SETS, factory_presets, juce_base64_decode, make_blob, render_offline, test_signal

VST3_MODULE = os.environ["CORVANTIS_VST3"]
LV2_BUNDLE = os.environ["CORVANTIS_LV2_BUNDLE"]
LV2_URI = os.environ["CORVANTIS_LV2_URI"]
LUA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ardour")
VST3_SCANNER = "/usr/lib/ardour7/ardour-vst3-scanner"

RATE = 48000
SIGNAL_FRAMES = 24000
TAIL_FRAMES = 4096

# Ardour 7 counts time in these ticks per second.
SUPERCLOCK_RATE = 282240000

# id, name, minimum, maximum, default, in the plug-in's parameter order.
PARAMETERS = [
    ("input", "Input", -24, 24, 0),
    ("low", "Low EQ", -18, 18, 0),
    ("mid", "Mid EQ", -18, 18, 0),
    ("high", "High EQ", -18, 18, 0),
    ("drive", "Field Drive", 0, 100, 6),
    ("width", "Spatial Width", 0, 200, 100),
    ("mix", "Wet Mix", 0, 100, 100),
    ("output", "Output", -24, 12, 0),
]

# Ardour 7.3's session tools abort now and then inside their own export or on
# the way out, with or without plug-ins: heap corruption in
# PortExportChannel::prepare_export, and in ExportGraphBuilder::reset as its
# engine thread ends the export (docs/reliability.md). On two busy cores
# about one export in three aborted so, and one in four of a session with no
# plug-in; such a run is made again, up to ten times, and each retry is logged.
ATTEMPTS = 10

def full_values(values):
    return {p[0]: values.get(p[0], p[4]) for p in PARAMETERS}


def lua_value(value):
    if isinstance(value, dict):
        return "{" + ", ".join(f"{k} = {lua_value(v)}" for k, v in value.items()) + "}"
    if isinstance(value, (list, tuple)):
        return "{" + ", ".join(lua_value(v) for v in value) + "}"
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, str):
        return '"' + value.replace("\\", "\\\\").replace('"', '\\"') + '"'
    return repr(value)


def write_float_wav(path, samples, rate):
    """One channel of 32-bit float samples in a WAV file."""
    data = samples.astype("<f4").tobytes()
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 26 + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<IHHIIHHH", 18, 3, 1, rate, rate * 4, 4, 32, 0))
        f.write(b"data" + struct.pack("<I", len(data)) + data)


def read_float_wav(path):
    """The (channels, frames) float32 samples of a 32-bit float WAV file."""
    with open(path, "rb") as f:
        content = f.read()
    position, channels = 12, None
    while position + 8 <= len(content):
        chunk, size = content[position:position + 4], struct.unpack("<I", content[position + 4:position + 8])[0]
        body = content[position + 8:position + 8 + size]
        if chunk == b"fmt ":
            format_tag, channels = struct.unpack("<HH", body[:4])
            bits = struct.unpack("<H", body[14:16])[0]
            if (format_tag, bits) != (3, 32):
                raise ValueError(f"{path} is not 32-bit float (format {format_tag}, {bits} bits)")
        elif chunk == b"data":
            return np.frombuffer(body, "<f4").reshape(-1, channels).T
        position += 8 + size + (size & 1)
    raise ValueError(f"{path} has no data")


def import_region(session_dir, session_name, signal, session_frames):
    """Puts `signal` on every track's playlist as one whole-file region from
    0, with a session range of `session_frames`, as importing the two mono
    files does. The session's own region fades are off: they would shape the
    first and last samples."""
    path = os.path.join(session_dir, session_name + ".ardour")
    tree = ET.parse(path)
    root = tree.getroot()
    next_id = int(root.get("id-counter"))

    def new_id():
        nonlocal next_id
        next_id += 1
        return str(next_id)

    audio_dir = os.path.join(session_dir, "interchange", session_name, "audiofiles")
    os.makedirs(audio_dir, exist_ok=True)
    source_ids = []
    for channel, side in enumerate("LR"):
        name = f"signal%{side}.wav"
        write_float_wav(os.path.join(audio_dir, name), signal[channel], RATE)
        source_ids.append(new_id())
        ET.SubElement(root.find("Sources"), "Source", {
            "name": name, "type": "audio", "flags": "", "id": source_ids[-1], "channel": "0", "origin": "",
            "gain": "1"})

    def region(parent, name, whole_file):
        attributes = {
            "name": name, "id": new_id(), "whole-file": whole_file, "import": "1", "type": "audio", "channels": "2",
            "start": "a0", "length": f"a{signal.shape[1] * SUPERCLOCK_RATE // RATE}@a0", "muted": "0", "opaque": "1",
            "stretch": "1", "shift": "1", "scale-amplitude": "1", "envelope-active": "0",
            "fade-in-active": "0", "fade-out-active": "0"}
        for channel, source_id in enumerate(source_ids):
            attributes[f"source-{channel}"] = source_id
            attributes[f"master-source-{channel}"] = source_id
        ET.SubElement(parent, "Region", attributes)

    region(root.find("Regions"), "signal", "1")
    for playlist in root.find("Playlists"):
        region(playlist, "signal.1", "0")

    ET.SubElement(root.find("Locations"), "Location", {
        "id": new_id(), "name": "session", "start": "a0", "end": f"a{session_frames * SUPERCLOCK_RATE // RATE}",
        "flags": "IsSessionRange", "locked": "0", "cue": "0"})
    root.set("id-counter", str(next_id + 1))
    tree.write(path, encoding="UTF-8", xml_declaration=True)


class ArdourSession(unittest.TestCase):
    """A home with both plug-ins installed, and one session in it, which
    Ardour's tools change in turn."""

    @classmethod
    def set_up_home(cls):
        cls.home = tempfile.mkdtemp(prefix="corvantis-ardour-")
        cls.addClassCleanup(shutil.rmtree, cls.home, ignore_errors=True)
        # The bundles go where Ardour looks for a user's plug-ins, as
        # scripts/install-plugins puts them.
        cls.vst3_bundle = os.path.dirname(os.path.dirname(os.path.dirname(VST3_MODULE)))
        shutil.copytree(cls.vst3_bundle, os.path.join(cls.home, ".vst3", "Corvantis.vst3"))
        shutil.copytree(LV2_BUNDLE, os.path.join(cls.home, ".lv2", "Corvantis.lv2"))
        cls.env = dict(os.environ, HOME=cls.home, LD_LIBRARY_PATH="/usr/lib/ardour7")
        cls.env.pop("LV2_PATH", None)

        cls.session_name = "corvantis"
        cls.session_dir = os.path.join(cls.home, cls.session_name)

    @classmethod
    def run_tool(cls, command, timeout=120):
        """Runs one of Ardour's tools, again while it aborts; its output."""
        failures = []
        for _ in range(ATTEMPTS):
            process = subprocess.Popen(command, env=cls.env, cwd=cls.home, stdout=subprocess.PIPE,
                                       stderr=subprocess.STDOUT, text=True, errors="replace",
                                       start_new_session=True)
            try:
                output, _ = process.communicate(timeout=timeout)
            except subprocess.TimeoutExpired:
                output = "(timed out)"
            finally:
                # The tool and anything it started: its own process group.
                if process.poll() is None:
                    os.killpg(process.pid, signal.SIGKILL)
                    process.wait()
            if process.returncode == 0:
                return output
            failures.append(f"exit {process.returncode}: {output[-600:]}")
            if process.returncode not in (-signal.SIGABRT, -signal.SIGSEGV):
                break
            print(f"{command[0]} aborted ({failures[-1][-200:]!r}); running it again", file=sys.stderr, flush=True)
        raise AssertionError(f"{command[0]} failed:\n" + "\n".join(failures))

    @classmethod
    def run_lua(cls, script, **config):
        config = dict(config, session_dir=cls.session_dir, session_name=cls.session_name, uri=LV2_URI,
                      parameters=[dict(id=p[0], minimum=p[2], maximum=p[3]) for p in PARAMETERS])
        path = os.path.join(cls.home, script)
        with open(os.path.join(LUA, "common.lua")) as f:
            common = f.read()
        with open(os.path.join(LUA, script)) as f:
            body = f.read()
        with open(path, "w") as f:
            f.write(f"config = {lua_value(config)}\n{common}\n{body}")
        return cls.run_tool(["ardour7-lua", path])

    @staticmethod
    def lines(output, kind):
        return [line.split("\t")[1:] for line in output.splitlines() if line.startswith(kind + "\t")]

    def saved_lv2_states(self):
        """The state Ardour saved for each LV2 track's plug-in, by track."""
        root = ET.parse(os.path.join(self.session_dir, self.session_name + ".ardour")).getroot()
        states = {}
        for route in root.iter("Route"):
            for processor in route.iter("Processor"):
                if processor.get("type") != "lv2":
                    continue
                folder = os.path.join(self.session_dir, "plugins", processor.get("id"))
                newest = max(os.listdir(folder), key=lambda name: int(name.removeprefix("state")))
                with open(os.path.join(folder, newest, "state.ttl")) as f:
                    text = re.search(r'<' + re.escape(LV2_URI) + r':StateString> "([^"]*)"', f.read()).group(1)
                states[route.get("name")] = juce_base64_decode(text)
        return states


class Ardour(ArdourSession):
    """One session for the whole class: a VST3 and an LV2 track per parameter set."""

    @classmethod
    def setUpClass(cls):
        cls.set_up_home()
        cls.tracks = [dict(name=f"{format} {index + 1}", format=format, values=full_values(values))
                      for index, values in enumerate(PARAMETER_SETS) for format in ("VST3", "LV2")]
        cls.signal = test_signal(SIGNAL_FRAMES)

        # Ardour lists VST3 plug-ins from its scanner's cache.
        cls.scan = cls.run_tool([VST3_SCANNER, "-f", "-v", os.path.join(cls.home, ".vst3", "Corvantis.vst3")])
        cls.created = cls.run_lua("create.lua", tracks=[t["name"] for t in cls.tracks], rate=RATE)
        import_region(cls.session_dir, cls.session_name, cls.signal, SIGNAL_FRAMES + TAIL_FRAMES)
        cls.set_up = cls.run_lua("plugins.lua", tracks=cls.tracks, add_plugins=True, snapshots=True)
        cls.reloaded = cls.run_lua("plugins.lua", tracks=[dict(t, values=None) for t in cls.tracks])

    def values(self, output):
        found = {}
        for track, parameter, value in self.lines(output, "value"):
            found.setdefault(track, {})[parameter] = float(value)
        return found

    def export(self, track):
        """The track alone, exported from its snapshot by ardour7-export."""
        path = os.path.join(self.home, "export", track.replace(" ", "-") + ".wav")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if os.path.exists(path):
            os.remove(path)
        self.run_tool(["ardour7-export", "-b", "float", "-o", path, self.session_dir, track])
        return read_float_wav(path)

    def test_ardour_finds_both_plug_ins(self):
        self.assertIn("Found Plugin: Corvantis", self.scan)
        for field in ('name="Corvantis"', 'vendor="Tessel Studios"', 'category="Fx|EQ|Distortion"',
                      'version="1.0.0"', 'n_inputs="2"', 'n_outputs="2"'):
            self.assertIn(field, self.scan)

        discovered = self.lines(self.created, "discovered")
        self.assertIn(["VST3", "Corvantis"], [d[:2] for d in discovered])
        self.assertIn(["LV2", "Corvantis", LV2_URI], discovered)

    def test_parameters_reach_ardour_with_names_ranges_and_defaults(self):
        vst3 = {p: (name, float(default)) for p, name, default in self.lines(self.set_up, "vst3-parameter")}
        lv2 = {p: tuple(map(float, rest)) for p, *rest in self.lines(self.set_up, "lv2-property")}
        for parameter, name, minimum, maximum, default in PARAMETERS:
            with self.subTest(parameter=parameter):
                self.assertEqual(vst3[parameter][0], name)
                self.assertAlmostEqual(vst3[parameter][1], (default - minimum) / (maximum - minimum), places=6)
                self.assertEqual(lv2[parameter], (minimum, maximum, default))

    def test_values_set_through_ardour_come_back_after_reloading(self):
        as_set, reloaded = self.values(self.set_up), self.values(self.reloaded)
        for track in self.tracks:
            for parameter, value in track["values"].items():
                with self.subTest(track=track["name"], parameter=parameter):
                    self.assertAlmostEqual(as_set[track["name"]][parameter], value, places=4)
                    # Ardour 7.3 keeps no value of an LV2 property of its own:
                    # after loading, its controls read 0 whatever the plug-in
                    # holds. The plug-in's own state tells instead.
                    if track["format"] == "VST3":
                        self.assertAlmostEqual(reloaded[track["name"]][parameter], value, places=4)

        states = self.saved_lv2_states()
        for index, values in enumerate(PARAMETER_SETS):
            with self.subTest(track=f"LV2 {index + 1}"):
                self.assertEqual(states[f"LV2 {index + 1}"], make_blob(**full_values(values)))

    def test_each_track_exports_the_processor_bit_for_bit(self):
        audio = np.concatenate([self.signal, np.zeros((2, TAIL_FRAMES), np.float32)], axis=1)
        for index, values in enumerate(PARAMETER_SETS):
            expected = render_offline(make_blob(**values), audio, RATE)
            for format in ("VST3", "LV2"):
                track = f"{format} {index + 1}"
                with self.subTest(track=track, values=values):
                    exported = self.export(track)
                    self.assertEqual(exported.shape, expected.shape)
                    different = np.flatnonzero((exported != expected).any(axis=0))
                    if different.size:
                        self.fail(f"{different.size} frames differ from the processor's, the first at "
                                  f"{different[0]}; {self.describe(track, exported, expected, audio)}")

    def describe(self, track, exported, expected, audio):
        """What a wrong export is, for the failure's message: the export is
        kept with the snapshot it came from, and compared with the likely
        mistakes (a track that reached nothing was one)."""
        kept = os.path.join(ARTEFACTS, f"ardour-export-{track.replace(' ', '-')}")
        os.makedirs(ARTEFACTS, exist_ok=True)
        np.save(kept + ".npy", exported)
        shutil.copy(os.path.join(self.session_dir, track + ".ardour"), kept + ".ardour")
        mistakes = {"silence": np.zeros_like(audio), "the dry input": audio,
                    "the plug-in at its defaults": render_offline(make_blob(), audio, RATE)}
        like = [name for name, other in mistakes.items() if np.array_equal(exported, other)]
        return (f"the export is {' and '.join(like) if like else 'none of the likely mistakes'} "
                f"(largest difference {np.abs(exported - expected).max():.6g}; kept with its snapshot in {kept}.*)")


class ArdourPresets(ArdourSession):
    """The LV2 plug-in's factory presets in Ardour: listed by label in its
    plug-in list, found by Lua's look-up by label, and loaded, one track each;
    the state Ardour saves for each plug-in is then the preset's."""

    @classmethod
    def setUpClass(cls):
        cls.set_up_home()
        cls.presets = factory_presets()
        names = [name for name, _, _ in cls.presets]
        cls.run_lua("create.lua", tracks=names, rate=RATE)
        cls.output = cls.run_lua("presets.lua", presets=names)

    def test_every_preset_is_listed_found_and_loaded_by_its_label(self):
        listed = {label for label, _ in self.lines(self.output, "listed")}
        found = dict(self.lines(self.output, "found"))
        loaded = dict(self.lines(self.output, "loaded"))
        states = self.saved_lv2_states()
        for name, values, _ in self.presets:
            with self.subTest(preset=name):
                self.assertIn(name, listed)
                self.assertTrue(found.get(name, "").startswith(LV2_URI + "/presets/"), found.get(name))
                self.assertEqual(loaded.get(name), "true")
                self.assertEqual(states[name], make_blob(**values))


if __name__ == "__main__":
    unittest.main()
