"""The CLAP plug-in in qtractor's plug-in scanner and in a small CLAP host of
ours (tests/tools/ClapHost.cpp): what it says of itself, its output against the processor's offline render at
four parameter sets and several block sizes, parameter events and a flush
taking effect at the start of their block, its state against the app's and
the VST3's, hostile states and calls out of order, and its editor in the
host's window on a virtual display."""

import os
import subprocess
import tempfile
import unittest

import numpy as np

from harness import (PARAMETER_SETS, Display, factory_presets, make_blob, read_vstpreset, render_offline, stop_process,
                     test_signal)

CLAP = os.environ["CORVANTIS_CLAP"]
CLAP_HOST = os.environ["CORVANTIS_CLAP_HOST"]
PRESETS_DIR = os.environ["CORVANTIS_PRESETS_DIR"]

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
RATE = 48000
QTRACTOR_SCAN = "/usr/lib/x86_64-linux-gnu/qtractor/qtractor_plugin_scan"


def host(*args, check=True):
    return subprocess.run([CLAP_HOST, *args], capture_output=True, text=True, timeout=120, check=check)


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

    def test_events_and_a_flush_take_effect_at_the_start_of_their_block(self):
        values = PARAMETER_SETS[1]
        expected = render_offline(make_blob(**values), self.signal, RATE)

        # Events late in the first block act on all of it; so does a flush
        # before processing.
        events = [a for i, name in enumerate(IDS) for a in ("--event", "0", "200", str(i), str(values[name]))]
        self.assertExact(self.render(*events, "256"), expected)
        flushed = [a for i, name in enumerate(IDS) for a in ("--flush", str(i), str(values[name]))]
        self.assertExact(self.render(*flushed, "256"), expected)

        # An event in a later block changes the output from that block's
        # first frame, not before and not at the event's frame.
        before = self.render("256")
        after = self.render("--event", "10", "200", str(IDS.index("output")), "-6", "256")
        different = np.flatnonzero((before != after).any(axis=0))
        self.assertEqual(different[0], 10 * 256)
        self.assertTrue(all((before[:, 10 * 256:] != after[:, 10 * 256:]).any(axis=0)[:200]))

        # The state saved after processing holds what the events set.
        self.render("--event", "1", "5", str(IDS.index("drive")), "40", "--event", "1", "9", str(IDS.index("output")),
                    "-3.3", "--save", self.path("saved"), "256")
        self.assertEqual(self.read("saved"), make_blob(drive=40, output=-3.3))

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
