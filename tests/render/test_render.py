"""corvantis-render as a user runs it: its renders against the processor's own
processBlock (through the state tool), the formats it writes, many files at
once, and the errors it gives for bad input, each leaving nothing behind."""

import os
import pty
import resource
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import numpy as np

from audiofiles import framework_integers, read_aiff, read_wav, wav_bytes, write_wav

RENDER = os.environ["CORVANTIS_RENDER"]
STATE_TOOL = os.environ["CORVANTIS_STATE_TOOL"]
PRESETS = os.environ["CORVANTIS_PRESETS_DIR"]

# Four parameter sets: the defaults; every band and the drive moved; a narrow
# half-wet image; and enough gain for the clip to act.
SETS = [
    [],
    ["low=6", "mid=-4.5", "high=9.9", "drive=40", "output=-3"],
    ["width=0", "mix=50", "input=3"],
    ["input=24", "drive=100", "width=200", "output=12"],
]


def test_signal(frames, rate, seed=1):
    """A stereo float signal: two sines and noise, peaking near full scale."""
    generator = np.random.default_rng(seed)
    t = np.arange(frames) / rate
    left = 0.6 * np.sin(2 * np.pi * 110 * t) + 0.2 * generator.standard_normal(frames)
    right = 0.5 * np.sin(2 * np.pi * 3000 * t + 1) + 0.2 * generator.standard_normal(frames)
    return np.clip(np.stack([left, right], axis=1), -0.99, 0.99).astype(np.float32)


def contents(path):
    with open(path, "rb") as file:
        return file.read()


def render(*arguments, **options):
    return subprocess.run([RENDER, *arguments], capture_output=True, text=True, timeout=300, **options)


class RenderTestCase(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="corvantis-render-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.folder, name)

    def reference(self, samples, rate, assignments, block=256):
        """processBlock's output for the samples, through the state tool."""
        blob = subprocess.run([STATE_TOOL, "blob", *assignments], capture_output=True, check=True).stdout
        with open(self.path("blob"), "wb") as out:
            out.write(blob)
        samples.T.astype("<f4").tofile(self.path("planar.in"))
        subprocess.run([STATE_TOOL, "render", self.path("blob"), str(rate), self.path("planar.in"),
                        self.path("planar.out"), str(block)], check=True, capture_output=True)
        return np.fromfile(self.path("planar.out"), dtype="<f4").reshape(2, -1).T

    def assert_rendered(self, result):
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")

    def assert_nothing_left(self, *expected):
        """Only the expected files are in the test's folder: no output, no
        temporary file."""
        self.assertEqual(sorted(os.listdir(self.folder)), sorted(expected))


class Renders(RenderTestCase):
    def test_float_output_is_process_block_bit_for_bit(self):
        # Not a multiple of any block size, at a rate that is none of the usual.
        rate, frames = 88200, 3 * 4096 + 1234
        samples = test_signal(frames, rate)
        write_wav(self.path("in.wav"), samples, rate, float_format=True)

        rendered = {}
        for index, assignments in enumerate(SETS):
            with self.subTest(assignments=assignments):
                expected = self.reference(samples, rate, assignments)

                sets = [argument for a in assignments for argument in ("--set", a)]
                self.assert_rendered(render(*sets, "--force", self.path("in.wav"), self.path("by-set.wav")))

                state = subprocess.run([STATE_TOOL, "blob", *assignments], capture_output=True, check=True).stdout
                with open(self.path("state.corvantis"), "wb") as out:
                    out.write(state)
                self.assert_rendered(render("--state", self.path("state.corvantis"), "--force",
                                            self.path("in.wav"), self.path("by-state.wav")))

                for name in ("by-set.wav", "by-state.wav"):
                    out_rate, bits, is_float, output = read_wav(self.path(name))
                    self.assertEqual((out_rate, bits, is_float), (rate, 32, True))
                    np.testing.assert_array_equal(output.view(np.uint32), expected.view(np.uint32), name)
                rendered[index] = output

        # Whatever the block size, the processor's output is the same.
        for block in (1, 1000, 4096):
            with self.subTest(block=block):
                np.testing.assert_array_equal(self.reference(samples, rate, SETS[1], block).view(np.uint32),
                                              rendered[1].view(np.uint32))

    def test_values_snap_and_clamp_as_in_the_app(self):
        rate = 48000
        write_wav(self.path("in.wav"), test_signal(5000, rate), rate, float_format=True)
        for given, snapped in [("drive=50.04", "drive=50"), ("input=99", "input=24"), ("mid=-1e300", "mid=-18")]:
            with self.subTest(given=given):
                self.assert_rendered(render("--set", given, "--force", self.path("in.wav"), self.path("given.wav")))
                self.assert_rendered(render("--set", snapped, "--force", self.path("in.wav"), self.path("snapped.wav")))
                self.assertEqual(contents(self.path("given.wav")), contents(self.path("snapped.wav")))

    def test_integer_outputs_are_the_framework_conversion(self):
        rate = 44100
        samples = test_signal(20000, rate, seed=2)
        write_wav(self.path("in.wav"), samples, rate, float_format=True)
        assignments = ["drive=30", "high=4"]
        self.assert_rendered(render("--set", assignments[0], "--set", assignments[1],
                                    self.path("in.wav"), self.path("float.wav")))
        rendered = read_wav(self.path("float.wav"))[3]

        for extension in ("wav", "aiff", "flac"):
            for bits in (16, 24):
                with self.subTest(extension=extension, bits=bits):
                    name = self.path(f"out{bits}.{extension}")
                    self.assert_rendered(render("--set", assignments[0], "--set", assignments[1], "--bits", str(bits),
                                                self.path("in.wav"), name))
                    if extension == "wav":
                        out_rate, out_bits, _, output = read_wav(name)
                    elif extension == "aiff":
                        out_rate, out_bits, output = read_aiff(name)
                    else:
                        subprocess.run(["flac", "--silent", "--decode", "--force", "-o", name + ".wav", name], check=True)
                        out_rate, out_bits, _, output = read_wav(name + ".wav")
                    self.assertEqual((out_rate, out_bits), (rate, bits))
                    np.testing.assert_array_equal(output, framework_integers(rendered, bits))

                    # And back: the integer file renders again, in its own format by default.
                    again = self.path(f"again{bits}.{extension}")
                    self.assert_rendered(render(name, again))
                    self.assertEqual(os.path.getsize(again) > 0, True)
                    if extension == "wav":
                        self.assertEqual(read_wav(again)[1], bits)

    def test_mono_is_rendered_as_two_equal_channels(self):
        rate = 48000
        mono = test_signal(7000, rate)[:, 0]
        write_wav(self.path("mono.wav"), mono, rate, float_format=True)
        expected = self.reference(np.stack([mono, mono], axis=1), rate, SETS[1])
        sets = [argument for a in SETS[1] for argument in ("--set", a)]
        self.assert_rendered(render(*sets, self.path("mono.wav"), self.path("out.wav")))
        output = read_wav(self.path("out.wav"))[3]
        self.assertEqual(output.shape, (7000, 2))
        np.testing.assert_array_equal(output.view(np.uint32), expected.view(np.uint32))

    def test_parallel_jobs_give_the_same_bytes(self):
        inputs = []
        for index, (rate, bits) in enumerate([(44100, 16), (48000, 24), (96000, 16), (22050, 24), (44100, 32)]):
            name = self.path(f"in{index}.wav")
            samples = test_signal(15000 + 999 * index, rate, seed=index)
            if bits == 32:
                write_wav(name, samples, rate, float_format=True)
            else:
                write_wav(name, framework_integers(samples, bits), rate, bits=bits)
            inputs.append(name)

        outputs = {}
        for jobs in ("1", "2"):
            folder = self.path(f"jobs{jobs}")
            os.mkdir(folder)
            self.assert_rendered(render("--set", "drive=70", "--jobs", jobs, "-o", folder, *inputs))
            outputs[jobs] = {name: contents(os.path.join(folder, name)) for name in os.listdir(folder)}

        self.assertEqual(sorted(outputs["1"]), [os.path.basename(name) for name in inputs])
        self.assertEqual(outputs["1"], outputs["2"])
        # The integer inputs keep their sample format.
        self.assertEqual(read_wav(os.path.join(self.path("jobs1"), "in1.wav"))[1:3], (24, False))

    def test_presets_by_name_where_they_are_installed(self):
        # An installed layout: the program in bin/, the presets in share/.
        prefix = self.path("usr")
        os.makedirs(os.path.join(prefix, "bin"))
        shutil.copy(RENDER, os.path.join(prefix, "bin"))
        shutil.copytree(os.path.join(PRESETS, "state"), os.path.join(prefix, "share", "corvantis", "presets"))
        program = os.path.join(prefix, "bin", os.path.basename(RENDER))
        rate = 44100
        write_wav(self.path("in.wav"), test_signal(6000, rate), rate, float_format=True)
        preset_file = os.path.join(PRESETS, "state", "Warm Mix Bus.corvantis")

        by_name = subprocess.run([program, "--preset", "Warm Mix Bus", self.path("in.wav"), self.path("a.wav")],
                                 capture_output=True, text=True)
        self.assert_rendered(by_name)
        self.assert_rendered(render("--state", preset_file, self.path("in.wav"), self.path("b.wav")))
        self.assertEqual(contents(self.path("a.wav")), contents(self.path("b.wav")))

        # --set after the preset changes it.
        self.assert_rendered(subprocess.run([program, "--preset", "Warm Mix Bus", "--set", "output=-10",
                                             self.path("in.wav"), self.path("c.wav")], capture_output=True, text=True))
        self.assertNotEqual(contents(self.path("a.wav")), contents(self.path("c.wav")))

        unknown = subprocess.run([program, "--preset", "Nope", self.path("in.wav"), self.path("d.wav")],
                                 capture_output=True, text=True)
        self.assertEqual(unknown.returncode, 2)
        self.assertIn('no factory preset "Nope"', unknown.stderr)
        self.assertIn("Warm Mix Bus", unknown.stderr)

    def on_a_terminal(self, *arguments):
        """What the renderer shows on a terminal as its standard error."""
        controller, terminal = pty.openpty()
        process = subprocess.Popen([RENDER, *arguments], stdout=subprocess.DEVNULL, stderr=terminal)
        os.close(terminal)
        shown = b""
        while True:
            try:
                piece = os.read(controller, 4096)
            except OSError:
                break
            if not piece:
                break
            shown += piece
        os.close(controller)
        self.assertEqual(process.wait(timeout=120), 0)
        return shown

    def test_progress_only_on_a_terminal(self):
        rate = 44100
        write_wav(self.path("in.wav"), test_signal(rate * 60, rate), rate, bits=16)
        self.assertIn(b"100% 1/1", self.on_a_terminal("--force", self.path("in.wav"), self.path("out.wav")))
        self.assertEqual(self.on_a_terminal("--force", "--quiet", self.path("in.wav"), self.path("out.wav")), b"")

        # Two at a time: a file counts as done only once it is in place, so
        # the whole shows 100% only with both done.
        write_wav(self.path("second.wav"), test_signal(rate * 60, rate), rate, bits=16)
        shown = self.on_a_terminal("--jobs", "2", "-o", self.path("two"), self.path("in.wav"), self.path("second.wav"))
        self.assertIn(b"100% 2/2", shown)
        self.assertEqual([frame for frame in shown.split(b"\r") if b"] 100% " in frame and b"2/2" not in frame], [])
        # Not a terminal: silent (assert_rendered checks standard error).
        self.assert_rendered(render("--force", self.path("in.wav"), self.path("out.wav")))


class Refusals(RenderTestCase):
    def fail_with(self, arguments, expected_text, status=1, **options):
        result = render(*arguments, **options)
        self.assertEqual(result.returncode, status, result.stderr)
        self.assertIn(expected_text, result.stderr)
        return result

    def test_broken_and_hostile_inputs(self):
        rate = 44100
        good = wav_bytes(framework_integers(test_signal(9000, rate), 16), rate, bits=16)
        flac_source = self.path("good.wav")
        with open(flac_source, "wb") as out:
            out.write(good)
        subprocess.run(["flac", "--silent", "-o", self.path("good.flac"), flac_source], check=True)
        flac = contents(self.path("good.flac"))
        aiff_path = self.path("good.aiff")
        self.assertEqual(render(flac_source, aiff_path).returncode, 0)
        aiff = contents(aiff_path)
        for name in ("good.wav", "good.flac", "good.aiff"):
            os.remove(self.path(name))

        nan = test_signal(5000, rate)
        nan[4321, 1] = np.nan
        infinite = test_signal(5000, rate)
        infinite[17, 0] = np.inf
        cases = {
            "header.wav": (good[:30], "truncated or damaged"),
            "declared.wav": (wav_bytes(np.zeros((100, 2)), rate, data_size=0x7FFFFF00), "truncated"),
            "cut.wav": (good[: len(good) // 2], "truncated"),
            "cut.aiff": (aiff[: len(aiff) // 2], "truncated"),
            "cut.flac": (flac[: len(flac) // 2], "truncated"),
            "header.flac": (flac[:20], "truncated or damaged"),
            "zero.wav": (wav_bytes(np.zeros((100, 2), dtype=np.int16), rate, channels=0), "wav"),
            "eight.wav": (wav_bytes(np.zeros((100, 8), dtype=np.int16), rate), "8 channels"),
            "nan.wav": (wav_bytes(nan, rate, float_format=True), "not a finite number (NaN or infinite) at frame 4321"),
            "inf.wav": (wav_bytes(infinite, rate, float_format=True), "at frame 17"),
            "text.wav": (b"just some text, not audio\n" * 40, "not audio"),
            "empty.wav": (b"", "not audio"),
        }
        for name, (content, expected) in cases.items():
            with self.subTest(name=name):
                with open(self.path(name), "wb") as out:
                    out.write(content)
                result = self.fail_with([self.path(name), self.path("out.wav")], expected)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertIn(self.path(name), result.stderr)
                self.assert_nothing_left(name)
                os.remove(self.path(name))

        # One byte flipped in the middle of the audio, in the second of the
        # encoder's 4096-frame blocks: the decoder's finding, not an early end.
        audio = 4
        while not flac[audio] & 0x80:
            audio += 4 + int.from_bytes(flac[audio + 1:audio + 4], "big")
        audio += 4 + int.from_bytes(flac[audio + 1:audio + 4], "big")
        flipped = bytearray(flac)
        flipped[(audio + len(flac)) // 2] ^= 0xFF
        with open(self.path("flipped.flac"), "wb") as out:
            out.write(flipped)
        result = self.fail_with([self.path("flipped.flac"), self.path("out.wav")], "flipped.flac: damaged: ")
        self.assertRegex(result.stderr, r"at frame 4096\n$")
        self.assert_nothing_left("flipped.flac")
        os.remove(self.path("flipped.flac"))

        os.mkdir(self.path("folder.wav"))
        self.fail_with([self.path("folder.wav"), self.path("out.wav")], "is a folder")
        self.fail_with([self.path("missing.wav"), self.path("out.wav")], "missing.wav: missing")
        self.assert_nothing_left("folder.wav")

    def test_outputs_that_are_refused(self):
        rate = 44100
        write_wav(self.path("in.wav"), test_signal(3000, rate), rate, bits=16)
        original = contents(self.path("in.wav"))
        with open(self.path("taken.wav"), "wb") as out:
            out.write(b"keep me")

        self.fail_with([self.path("in.wav"), self.path("taken.wav")], "exists; --force replaces it")
        self.assertEqual(contents(self.path("taken.wav")), b"keep me")
        self.fail_with(["--force", self.path("in.wav"), self.path("in.wav")], "is the input")
        os.link(self.path("in.wav"), self.path("alias.wav"))
        self.fail_with(["--force", self.path("in.wav"), self.path("alias.wav")], "is the input")
        self.assertEqual(contents(self.path("in.wav")), original)
        self.fail_with([self.path("in.wav"), self.path("no/such/out.wav")], "is missing")
        self.fail_with([self.path("in.wav"), self.path("out.mp3")], "unsupported output format")
        self.fail_with(["--bits", "32f", self.path("in.wav"), self.path("out.flac")], "FLAC holds 16 or 24 bits")
        self.fail_with(["--bits", "32f", self.path("in.wav"), self.path("out.aiff")], "AIFF holds")
        self.assert_nothing_left("in.wav", "taken.wav", "alias.wav")

        # With --force the existing output is replaced.
        self.assertEqual(render("--force", self.path("in.wav"), self.path("taken.wav")).returncode, 0)
        self.assertEqual(read_wav(self.path("taken.wav"))[3].shape, (3000, 2))

        # One failure among several: the others still render, and the status is 1.
        os.mkdir(self.path("out"))
        self.fail_with(["-o", self.path("out"), self.path("in.wav"), self.path("missing.wav"), self.path("taken.wav")],
                       "missing.wav: missing")
        self.assertEqual(sorted(os.listdir(self.path("out"))), ["in.wav", "taken.wav"])

        # -o makes its folder, parents included; one that cannot be made is
        # reported once, and no file is tried.
        self.assertEqual(render("-o", self.path("new/folders"), self.path("in.wav")).returncode, 0)
        self.assertEqual(os.listdir(self.path("new/folders")), ["in.wav"])
        for folder, reason in ((self.path("in.wav"), "the output folder is a file"),
                               (self.path("in.wav/below"), "the output folder cannot be made")):
            with self.subTest(folder=folder):
                result = self.fail_with(["-o", folder, self.path("in.wav"), self.path("taken.wav")], reason)
                self.assertEqual(result.stderr.count("\n"), 1, result.stderr)

    def test_a_file_system_that_fills_up(self):
        rate = 44100
        write_wav(self.path("in.wav"), test_signal(rate * 3, rate), rate, bits=16)

        def limit_file_size():
            resource.setrlimit(resource.RLIMIT_FSIZE, (200000, 200000))

        result = self.fail_with([self.path("in.wav"), self.path("out.wav")], "File too large", preexec_fn=limit_file_size)
        self.assertIn(self.path("out.wav"), result.stderr)
        self.assert_nothing_left("in.wav")

    def test_interrupted_renders_leave_nothing(self):
        rate = 44100
        write_wav(self.path("long.wav"), np.tile(framework_integers(test_signal(rate, rate), 16), (600, 1)), rate, bits=16)
        for number in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=number):
                process = subprocess.Popen([RENDER, "--quiet", "--set", "drive=50", self.path("long.wav"),
                                            self.path("out.wav")], stderr=subprocess.PIPE)
                # Wait until its temporary file has appeared.
                deadline = time.monotonic() + 30
                while len(os.listdir(self.folder)) < 2 and time.monotonic() < deadline:
                    time.sleep(0.01)
                time.sleep(0.2)
                process.send_signal(number)
                self.assertEqual(process.wait(timeout=60), -number)
                process.stderr.close()
                self.assert_nothing_left("long.wav")

    def test_usage_errors(self):
        cases = [
            (["--set", "drive=loud", "a.wav", "b.wav"], '"loud" is not a number'),
            (["--set", "volume=3", "a.wav", "b.wav"], 'no parameter "volume"'),
            (["--set", "drive", "a.wav", "b.wav"], "--set wants ID=VALUE"),
            (["--bits", "20", "a.wav", "b.wav"], "--bits takes 16, 24 or 32f"),
            (["--jobs", "0", "a.wav", "b.wav"], "--jobs takes a whole number"),
            (["--jobs"], "--jobs needs a value"),
            (["--frobnicate", "a.wav", "b.wav"], "unknown option --frobnicate"),
            (["a.wav"], "wants INPUT and OUTPUT"),
            (["a.wav", "b.wav", "c.wav"], "more than one input wants -o OUTDIR"),
            (["-o", "out"], "no input files"),
            (["-o", ".", "x/a.wav", "y/a.wav"], "would both be written to"),
            (["--state", "/nonexistent.corvantis", "a.wav", "b.wav"], "/nonexistent.corvantis: missing"),
            (["--state", "/", "a.wav", "b.wav"], "is a folder"),
            (["--state", __file__, "a.wav", "b.wav"], "not a Corvantis state"),
        ]
        for arguments, expected in cases:
            with self.subTest(arguments=arguments):
                result = self.fail_with(arguments, expected, status=2)
                self.assertIn("Try 'corvantis-render --help'.", result.stderr)
        # A parameter error lists every ID with its range.
        result = render("--set", "volume=3", "a.wav", "b.wav")
        for line in ("input   -24.0 to 24.0 dB", "width   0.0 to 200.0 %", "output  -24.0 to 12.0 dB"):
            self.assertIn(line, result.stderr)

        help_text = render("--help")
        self.assertEqual(help_text.returncode, 0)
        self.assertIn("mono input is processed as two equal channels", help_text.stdout)
        version = render("--version")
        self.assertRegex(version.stdout, r"^corvantis-render \d+\.\d+\.\d+\n$")


if __name__ == "__main__":
    unittest.main()
