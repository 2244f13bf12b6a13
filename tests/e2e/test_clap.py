"""The CLAP plug-in in qtractor's plug-in scanner and in a small CLAP host of
ours (tests/tools/ClapHost.cpp): what it says of itself, its output against
the processor's offline render at four parameter sets and several block
sizes, parameter events landing on their frame and a flush before the first,
the factory presets as a host's browser lists and loads them, its state
against the app's and the VST3's, hostile states, presets and calls out of
order, and its editor in the host's window on a virtual display."""

import os
import struct
import subprocess
import tempfile
import unittest

import numpy as np

from harness import (CLAP_BLOCK, CLAP_EVENT_CASES, CLAP_EVENT_FRAMES, CLAP_IDS, PARAMETER_SETS, Display,
                     clap_event_options, factory_presets, make_blob, read_vstpreset, render_offline, stop_process,
                     test_signal)

CLAP = os.environ["CORVANTIS_CLAP"]
CLAP_HOST = os.environ["CORVANTIS_CLAP_HOST"]
PRESETS_DIR = os.environ["CORVANTIS_PRESETS_DIR"]
# The processor over pieces of a signal, each with its values.
WEB_REFERENCE = os.environ["CORVANTIS_WEB_REFERENCE"]

# The parameters in the CLAP ids' order: id, name, minimum, maximum, default, unit.
PARAMETERS = [
    ("input", "Input", -24, 24, 0, "dB"),
    ("low", "Low EQ", -18, 18, 0, "dB"),
    ("mid", "Mid EQ", -18, 18, 0, "dB"),
    ("high", "High EQ", -18, 18, 0, "dB"),
    ("drive", "Field Drive", 0, 100, 6, "%"),
    ("width", "Spatial Width", 0, 200, 100, "%"),
    ("mix", "Wet Mix", 0, 100, 100, "%"),
    ("output", "Output", -24, 12, 0, "dB"),
]
IDS = [p[0] for p in PARAMETERS]
assert tuple(IDS) == CLAP_IDS
DEFAULTS = {p[0]: p[4] for p in PARAMETERS}
RATE = 48000
QTRACTOR_SCAN = "/usr/lib/x86_64-linux-gnu/qtractor/qtractor_plugin_scan"


def host(*args, check=True):
    return subprocess.run([CLAP_HOST, *args], capture_output=True, text=True, timeout=120, check=check)


def as_floats(values):
    """Values as the parameters hold them, in single precision."""
    return {k: np.float32(v) for k, v in values.items()}


def lines(output, kind):
    return [line.split("\t")[1:] for line in output.splitlines() if line.startswith(kind + "\t")]


def parameter_values(output):
    """The values the host printed last, by parameter id."""
    return {IDS[int(i)]: float(v) for i, v in (line.split("\t") for line in output.splitlines() if line[0].isdigit())}


class ClapHost(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="corvantis-clap-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.folder])
        self.signal = np.concatenate([test_signal(12000), np.zeros((2, 3000), np.float32)], axis=1)
        self.signal.tofile(self.path("in"))

    def path(self, name):
        return os.path.join(self.folder, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def render(self, *args):
        host("render", CLAP, str(RATE), self.path("in"), self.path("out"), *args)
        return np.fromfile(self.path("out"), np.float32).reshape(2, -1)

    def assertExact(self, rendered, expected):
        different = np.flatnonzero((rendered != expected).any(axis=0))
        self.assertEqual(different.size, 0, f"{different.size} frames differ, the first at "
                                            f"{different[0] if different.size else None}")

    def values(self, state=None):
        output = host("values", CLAP, *([state] if state else [])).stdout
        return lines(output, "loaded"), parameter_values(output)

    # ------------------------------------------------------------------------
    def test_qtractors_scanner_lists_it(self):
        # It prints one line per plug-in and always exits 0: its output tells.
        scan = subprocess.run([QTRACTOR_SCAN], input=f"CLAP:{os.path.abspath(CLAP)}\n", capture_output=True,
                              text=True, timeout=60).stdout.splitlines()
        fields = [line.split("|") for line in scan if line.startswith("CLAP|")]
        self.assertEqual(len(fields), 1, scan)
        _, name, audio, notes, params, flags, path, index, _ = fields[0]
        self.assertEqual((name, audio, notes, params, path, index),
                         ("Corvantis", "2:2", "0:0", "8:0", os.path.abspath(CLAP), "0"))
        # An editor ("GUI"), state ("EXT") and real-time processing.
        self.assertEqual(set(flags.split(",")), {"GUI", "EXT", "RT"})

    def test_it_describes_itself_as_the_other_formats_do(self):
        output = host("info", CLAP).stdout
        self.assertEqual(lines(output, "plugin"), [["com.tesselstudios.corvantis", "Corvantis", "Tessel Studios", "1.0.0"]])
        self.assertEqual([f[0] for f in lines(output, "feature")], ["audio-effect", "equalizer", "distortion", "stereo"])
        # One stereo input and one stereo output, main ports, each other's in-place pair.
        self.assertEqual(lines(output, "port"), [["in", "Input", "2", "stereo", "1", "0"],
                                                 ["out", "Output", "2", "stereo", "1", "0"]])
        self.assertEqual(lines(output, "latency"), [["0"]])
        self.assertEqual(lines(output, "tail"), [["0"]])
        self.assertEqual(lines(output, "state"), [["yes"]])

        params = lines(output, "param")
        self.assertEqual(len(params), len(PARAMETERS))
        for (clap_id, name, low, high, default, text, read, parsed, flags), p in zip(params, PARAMETERS):
            with self.subTest(parameter=p[0]):
                self.assertEqual((int(clap_id), name), (IDS.index(p[0]), p[1]))
                self.assertEqual((float(low), float(high), float(default)), tuple(map(float, p[2:5])))
                # The text the generic editor shows, with the unit, and back.
                self.assertEqual(text, f"{p[4]:.1f} {p[5]}")
                self.assertEqual((read, float(parsed)), ("read", float(p[4])))

    def test_output_is_the_processor_bit_for_bit_at_every_block_size(self):
        for values in PARAMETER_SETS:
            blob = make_blob(**values)
            expected = render_offline(blob, self.signal, RATE)
            state = self.write("state", blob)
            for blocks in (["256"], ["1", "7", "480", "4096"], ["4096"]):
                with self.subTest(values=values, blocks=blocks):
                    self.assertExact(self.render("--state", state, *blocks), expected)

    def processor_over_pieces(self, signal, values, changes):
        """The processor's own output with the values changed at those frames:
        processBlock on each piece between them, with the values in force."""
        cuts = sorted(changes)
        pieces, start, held = [], 0, dict(DEFAULTS, **values)
        for frame in cuts + [signal.shape[1]]:
            pieces.append((frame - start, dict(held)))
            held.update(changes.get(frame, {}))
            start = frame
        job = struct.pack("<dII", RATE, signal.shape[1], len(pieces))
        job += b"".join(struct.pack("<I8f", n, *(v[name] for name in IDS)) for n, v in pieces)
        job += signal.astype("<f4").tobytes()
        with open(self.path("job"), "wb") as f:
            f.write(job)
        subprocess.run([WEB_REFERENCE, "process", self.path("job"), self.path("pieces")], check=True, timeout=120)
        return np.fromfile(self.path("pieces"), "<f4").reshape(2, -1)

    def test_events_land_on_their_frame(self):
        # Music throughout, so that a change at any frame is heard.
        signal = test_signal(CLAP_EVENT_FRAMES)
        signal.tofile(self.path("in"))
        # Values a float holds as the parameters snap them, as the reference needs.
        values = dict(input=4.5, low=-6.5, mid=2.5, high=9.5, drive=37.5, width=160, mix=80, output=-2.5)
        state = self.write("state", make_blob(**values))
        unchanged = self.processor_over_pieces(signal, values, {})
        self.assertExact(self.render("--state", state, str(CLAP_BLOCK)), unchanged)

        for what, events, changes in CLAP_EVENT_CASES:
            with self.subTest(what):
                expected = self.processor_over_pieces(signal, values, changes)
                first = min(changes)
                # Each case's change is heard from its frame on, not before.
                self.assertExact(expected[:, :first], unchanged[:, :first])
                self.assertTrue((expected[:, first] != unchanged[:, first]).any())
                self.assertExact(self.render("--state", state, *clap_event_options(events), str(CLAP_BLOCK)), expected)

    def test_a_flush_acts_from_the_first_frame_and_events_reach_the_saved_state(self):
        values = PARAMETER_SETS[1]
        expected = render_offline(make_blob(**values), self.signal, RATE)
        flushed = [a for i, name in enumerate(IDS) for a in ("--flush", str(i), str(values[name]))]
        self.assertExact(self.render(*flushed, "256"), expected)

        self.render("--event", "1", "5", str(IDS.index("drive")), "40", "--event", "1", "9", str(IDS.index("output")),
                    "-3.3", "--save", self.path("saved"), "256")
        self.assertEqual(self.read("saved"), make_blob(drive=40, output=-3.3))

    def test_hosts_list_the_factory_presets_without_a_plugin(self):
        expected = [[name, name, "1", "Tessel Studios", description, "clap:com.tesselstudios.corvantis"]
                    for name, _, description in factory_presets()]
        self.assertEqual(len(expected), 10)
        # By the factory's id, and by the draft's, as hosts of the last years ask.
        for options in ([], ["--draft"]):
            with self.subTest(options=options):
                output = host("presets", CLAP, *options).stdout
                self.assertEqual(lines(output, "provider"), [["com.tesselstudios.corvantis.factory-presets",
                                                              "Corvantis factory presets", "Tessel Studios"]])
                # One location, inside the plug-in (kind 1, no path), of factory content (flag 1).
                self.assertEqual(lines(output, "location"), [["1", "Corvantis factory presets", "1", "-"]])
                self.assertEqual(lines(output, "preset"), expected)
                # Asked for presets in a file, it says it has none there.
                self.assertEqual(lines(output, "file location"), [["refused"]])
                self.assertEqual(lines(output, "error"), [["0", "Corvantis has its presets inside the plug-in, "
                                                                "and none in files"]])

    def test_each_factory_preset_loads_as_the_app_and_the_vst3_hold_it(self):
        for name, values, _ in factory_presets():
            for options in ([], ["--draft"], ["--active"]):
                with self.subTest(preset=name, options=options):
                    output = host("load-preset", CLAP, "1", "-", name, *options, "--save", self.path("saved")).stdout
                    self.assertEqual(lines(output, "from_location"), [["yes"]])
                    # The host hears of the load, and reads the values again.
                    self.assertEqual(lines(output, "loaded"), [["1", "-", name]])
                    self.assertEqual(lines(output, "rescan"), [["1"]])  # CLAP_PARAM_RESCAN_VALUES
                    self.assertEqual(as_floats(parameter_values(output)), as_floats(values))
                    # The app's state file of the preset, byte for byte, which
                    # the VST3's preset holds at its start.
                    with open(os.path.join(PRESETS_DIR, "state", name + ".corvantis"), "rb") as f:
                        state = f.read()
                    self.assertEqual(self.read("saved"), state)
                    _, chunks = read_vstpreset(os.path.join(PRESETS_DIR, "vst3", name + ".vstpreset"))
                    self.assertEqual(chunks[b"Comp"][:len(state)], state)

    def test_a_preset_that_cannot_load_is_reported_and_changes_no_value(self):
        none_in_files = "Corvantis has its presets inside the plug-in, and none in files"
        cases = {
            "no such preset": (["1", "-", "Loud"], 'Corvantis has no factory preset named "Loud"'),
            "a name in another case": (["1", "-", "telephone"], 'Corvantis has no factory preset named "telephone"'),
            "no key": (["1", "-", "-"], "no preset was named"),
            "a file": (["0", "/tmp/Telephone.corvantis", "Telephone"], none_in_files),
            "a path inside the plug-in": (["1", "/tmp", "Telephone"], none_in_files),
            "a kind CLAP does not have": (["7", "-", "Telephone"], none_in_files),
        }
        for what, (arguments, message) in cases.items():
            with self.subTest(what):
                output = host("load-preset", CLAP, *arguments, "--save", self.path("saved")).stdout
                self.assertEqual(lines(output, "from_location"), [["no"]])
                self.assertEqual(lines(output, "error"), [arguments + ["0", message]])
                self.assertEqual((lines(output, "loaded"), lines(output, "rescan")), ([], []))
                self.assertEqual(parameter_values(output), DEFAULTS)
                self.assertEqual(self.read("saved"), make_blob())

    def test_a_reset_clears_the_filters_and_keeps_the_values(self):
        values = PARAMETER_SETS[1]
        state = self.write("state", make_blob(**values))
        # The reset comes with the first block of the silence after the signal.
        start = 47 * 256
        self.assertTrue(not self.signal[:, start:].any() and self.signal[:, start - 256:start].any())
        kept = self.render("--state", state, "256")
        reset = self.render("--state", state, "--reset", "47", "--save", self.path("saved"), "256")

        self.assertExact(reset[:, :start], kept[:, :start])
        # Without the reset the filters ring on into the silence; after it,
        # silence in gives silence out, with the values as they were.
        self.assertTrue(kept[:, start:].any())
        self.assertEqual(np.count_nonzero(reset[:, start:]), 0)
        self.assertEqual(self.read("saved"), make_blob(**values))

    def test_the_last_point_of_a_ramp_is_kept_while_the_main_thread_runs(self):
        # Thousands of ramps, each checked once its last point is in: the
        # main thread's work for one point once set the parameter back to it
        # as the next arrived.
        output = host("race", CLAP, "20000").stdout
        lost = [line.split("\t")[1:] for line in output.splitlines() if line.startswith("lost")]
        self.assertEqual(lost[:3], [], f"{len(lost)} of 20000 ramps ended on an older point (round, value)")
        self.assertIn("rounds\t20000", output)

    def test_states_move_between_the_app_the_vst3_and_the_clap(self):
        # The app's state file (a factory preset's, as "Save current state..."
        # writes them) comes back byte for byte.
        for name, values, _ in factory_presets()[:3]:
            with self.subTest(app_state=name):
                source = os.path.join(PRESETS_DIR, "state", name + ".corvantis")
                host("state", CLAP, source, self.path("saved"))
                with open(source, "rb") as f:
                    self.assertEqual(self.read("saved"), f.read())

        # The VST3's component state, as the built VST3 wrote it into its
        # preset: the same blob, then the framework's own data, which the
        # processor's reader passes over.
        name, values, _ = factory_presets()[1]
        _, chunks = read_vstpreset(os.path.join(PRESETS_DIR, "vst3", name + ".vstpreset"))
        host("state", CLAP, self.write("vst3", chunks[b"Comp"]), self.path("saved"))
        self.assertEqual(self.read("saved"), make_blob(**values))
        self.assertEqual(self.values(self.path("vst3")), self.values(self.write("app", make_blob(**values))))

    def test_hostile_states_are_refused_and_change_no_value(self):
        _, defaults = self.values()
        blob = make_blob()
        cases = {
            "empty": b"",
            "short": b"VC2!",
            "wrong magic": b"XC2!" + blob[4:],
            "cut short": blob[:200],
            "not XML": b"VC2!\x10\x00\x00\x00" + b"\x00\xff" * 8,
            "random": bytes(np.random.default_rng(5).integers(0, 256, 5000, dtype=np.uint8)),
            "deep": b"VC2!" + (len(b"<a>" * 100000)).to_bytes(4, "little") + b"<a>" * 100000,
        }
        for what, data in cases.items():
            with self.subTest(what):
                # Refused, so that the host can tell its user and keep what it has.
                loaded, values = self.values(self.write("hostile", data))
                self.assertEqual((loaded, values), ([["no"]], defaults))

        # Taken: a state, and one whose length field runs past the end of
        # its whole text, which the processor reads as far as it goes.
        good = make_blob(drive=40)
        for what, data in {"good": good, "length past the end": good[:4] + b"\xff\xff\xff\x7f" + good[8:]}.items():
            with self.subTest(what):
                loaded, values = self.values(self.write("taken", data))
                self.assertEqual((loaded, values["drive"]), ([["yes"]], 40.0))

    def test_calls_out_of_order_are_refused_not_crashed_on(self):
        output = host("misuse", CLAP).stdout
        answers = dict(line.split("\t") for line in output.splitlines())
        self.assertEqual(answers, {
            "process before activate": "refused",
            "activate": "accepted",
            "second activate": "refused",
            "flush with no events": "accepted",
            "flush with no event list": "accepted",
            "process": "accepted",
            "process with no process data": "refused",
            "process with null buffers": "refused",
            "process with no ports": "refused",
            "process beyond the largest block": "refused",
            "value of an unknown parameter": "refused",
            "text of an unknown parameter": "refused",
            "text to value of no number": "refused",
            "state load from no stream": "refused",
            "state save to no stream": "refused",
            "second deactivate": "accepted",
            "process after deactivate": "refused",
        })


class ClapEditor(unittest.TestCase):
    """The editor, embedded in our host's X window as a CLAP host embeds it,
    used as a person uses it."""

    @classmethod
    def setUpClass(cls):
        cls.display = Display()
        cls.addClassCleanup(cls.display.stop)

    def open_editor(self, *options):
        process = subprocess.Popen([CLAP_HOST, "editor", CLAP, *options], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                   env=dict(os.environ, DISPLAY=self.display.name))
        self.addCleanup(stop_process, process)
        window = self.display.wait_for_window("Corvantis CLAP editor", timeout=30, process=process)
        x, y, _, _ = self.display.geometry(window)
        # The editor fills the window: the "Input" row's value box, and its
        # slider's track to the left.
        return process, (x + 298, y + 10, 80, 20), x + 212

    def close(self, process):
        out, err = process.communicate("\n", timeout=60)
        self.assertEqual(process.returncode, 0, err[-2000:])
        return out

    def test_a_drag_shows_and_reaches_the_host_as_a_gesture(self):
        process, box, track = self.open_editor()
        self.display.drag_slider(track, box)
        shown = self.display.read_value(box)
        self.display.screenshot("clap-editor-dragged")
        out = self.close(process)

        values = parameter_values(out)
        self.assertGreater(values["input"], 12.0)
        self.assertEqual(shown, f"{values['input']:.1f}")
        self.assertEqual({k: v for k, v in values.items() if k != "input"},
                         {p[0]: p[4] for p in PARAMETERS if p[0] != "input"})

        # The host heard one gesture on Input, ending at the value it holds.
        events = lines(out, "event")
        self.assertEqual((events[0], events[-1]), (["gesture-begin", "0"], ["gesture-end", "0"]))
        self.assertGreater(len(events), 2)
        self.assertTrue(all(e[:2] == ["value", "0"] for e in events[1:-1]), events)
        self.assertAlmostEqual(float(events[-2][2]), values["input"], places=5)

    def test_the_hosts_changes_show_in_the_open_editor(self):
        process, box, _ = self.open_editor()
        before = self.display.shown(box)
        process.stdin.write("set 0 12\n")
        process.stdin.flush()
        self.display.wait_for_change(box, before, "the host's value in the editor")
        self.assertEqual(self.display.read_value(box), "12.0")
        self.assertEqual(parameter_values(self.close(process))["input"], 12.0)

    def test_a_scale_from_the_host_is_refused_on_x11(self):
        # The framework keeps plug-in editors at scale 1 on X11; a host told
        # so sizes its window as the editor asks.
        process, _, _ = self.open_editor("--scale", "2")
        window = self.display.wait_for_window("Corvantis CLAP editor", process=process)
        self.assertEqual(self.display.geometry(window)[2:], (428, 340))
        self.assertEqual(lines(self.close(process), "scale"), [["refused"]])

    def test_destroying_the_plugin_with_its_editor_open_is_clean(self):
        process, box, _ = self.open_editor("--destroy-open")
        self.display.shown(box)
        self.assertEqual(parameter_values(self.close(process)), {p[0]: p[4] for p in PARAMETERS})


if __name__ == "__main__":
    unittest.main()
