"""The 64-bit ARM build, cross-built here, run under qemu-user against this
machine's build: its tanh on every exponent and branch edge, its renderer on
files, and its VST3 and CLAP plug-ins in our own hosts built for ARM too. Each
must give x86-64's bits exactly, and the factory presets that the ARM build
generated under qemu must be this build's files."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "render"))
from audiofiles import write_wav  # noqa: E402
from test_render import SETS, test_signal  # noqa: E402

ARM64 = os.environ["CORVANTIS_ARM64_BUILD"]
QEMU = os.environ.get("CORVANTIS_QEMU", "qemu-aarch64-static")
TANH_TABLE = os.environ["CORVANTIS_TANH_TABLE"]
RENDER = os.environ["CORVANTIS_RENDER"]
STATE_TOOL = os.environ["CORVANTIS_STATE_TOOL"]
PRESETS = os.environ["CORVANTIS_PRESETS_DIR"]

ARM64_TANH_TABLE = os.path.join(ARM64, "tests", "tools", "corvantis_tanh_table")
ARM64_RENDER = os.path.join(ARM64, "render", "corvantis-render")
ARM64_CLAP_HOST = os.path.join(ARM64, "tests", "tools", "corvantis_clap_host")
ARM64_VST3_HOST = os.path.join(ARM64, "tests", "tools", "corvantis_vst3_host")
ARM64_CLAP = os.path.join(ARM64, "plugin", "Corvantis_artefacts", "Release", "CLAP", "Corvantis.clap")
ARM64_VST3 = os.path.join(ARM64, "plugin", "Corvantis_artefacts", "Release", "VST3", "Corvantis.vst3")


def run(*command, timeout=600):
    result = subprocess.run(command, capture_output=True, timeout=timeout)
    if result.returncode != 0:
        raise AssertionError(f"{' '.join(command)} exited with {result.returncode}:\n"
                             f"{result.stderr.decode(errors='replace')}")
    return result.stdout


def on_arm64(*command, timeout=600):
    return run(QEMU, *command, timeout=timeout)


def machine(path):
    """The ELF header's machine: 183 for 64-bit ARM, 62 for x86-64."""
    with open(path, "rb") as f:
        header = f.read(20)
    assert header[:4] == b"\x7fELF", f"{path} is not an ELF file"
    return int.from_bytes(header[18:20], "little")


def first_difference(a, b):
    """Where two byte strings first differ, for the failure message."""
    if len(a) != len(b):
        return f"lengths {len(a)} and {len(b)}"
    at = next(i for i in range(len(a)) if a[i] != b[i])
    return f"{sum(x != y for x, y in zip(a, b))} bytes, the first at {at}"


class Arm64TestCase(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="corvantis-arm64-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.folder, name)

    def assertSameBytes(self, expected_path, actual_path):
        with open(expected_path, "rb") as f:
            expected = f.read()
        with open(actual_path, "rb") as f:
            actual = f.read()
        if expected != actual:
            self.fail(f"{os.path.basename(actual_path)} differs from x86-64's: {first_difference(expected, actual)}")

    def test_the_builds_are_what_they_claim(self):
        vst3_module = os.path.join(ARM64_VST3, "Contents", "aarch64-linux", "Corvantis.so")
        for program in (ARM64_TANH_TABLE, ARM64_RENDER, ARM64_CLAP_HOST, ARM64_VST3_HOST, ARM64_CLAP, vst3_module):
            with self.subTest(program=os.path.basename(program)):
                self.assertEqual(machine(program), 183)
        self.assertEqual(machine(RENDER), 62)

    def test_the_factory_presets_are_the_native_builds_files(self):
        generated = os.path.join(ARM64, "presets", "generated")

        def files(folder):
            return sorted(os.path.relpath(os.path.join(parent, name), folder)
                          for parent, _, names in os.walk(folder) for name in names)

        self.assertEqual(files(generated), files(PRESETS))
        self.assertGreaterEqual(len(files(PRESETS)), 20)
        for name in files(PRESETS):
            with self.subTest(file=name):
                self.assertSameBytes(os.path.join(PRESETS, name), os.path.join(generated, name))

    def test_tanh_on_every_exponent_and_branch_edge(self):
        for mode in ([], ["ftz"]):
            with self.subTest(flush_to_zero=bool(mode)):
                run(TANH_TABLE, self.path("x86_64"), "edges", *mode)
                on_arm64(ARM64_TANH_TABLE, self.path("aarch64"), "edges", *mode)
                self.assertGreater(os.path.getsize(self.path("x86_64")), 8 * 1_000_000)
                self.assertSameBytes(self.path("x86_64"), self.path("aarch64"))

    def test_the_boundary_products_and_a_long_silent_tail(self):
        # The table of products near FLT_MIN, which every target's unit tests
        # run, in the ARM build.
        result = subprocess.run([QEMU, os.path.join(ARM64, "tests", "corvantis_unit_tests"),
                                 "--gtest_filter=FlushBoundary.*"], capture_output=True, text=True, timeout=600)
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        self.assertIn("[  PASSED  ] 2 tests", result.stdout)

        # A loud low note, then 30 s of digital silence: the filters' tails
        # decay through the subnormal range, which flush-to-zero cuts.
        rate = 48000
        t = np.arange(rate) / rate
        note = (0.99 * np.sin(2 * np.pi * 55 * t)).astype(np.float32)
        signal = np.zeros((31 * rate, 2), np.float32)
        signal[:rate, 0] = note
        signal[:rate, 1] = -0.7 * note
        write_wav(self.path("tail.wav"), signal, rate, float_format=True)
        for i, values in enumerate(SETS):
            options = [a for assignment in values for a in ("--set", assignment)]
            with self.subTest(values=values):
                run(RENDER, "--quiet", "--bits", "32f", *options, self.path("tail.wav"), self.path(f"tail-{i}-x86_64.wav"))
                on_arm64(ARM64_RENDER, "--quiet", "--bits", "32f", *options, self.path("tail.wav"),
                         self.path(f"tail-{i}-aarch64.wav"))
                self.assertSameBytes(self.path(f"tail-{i}-x86_64.wav"), self.path(f"tail-{i}-aarch64.wav"))

    def test_the_renderer_writes_the_same_float_files(self):
        rate = 44100
        write_wav(self.path("in.wav"), test_signal(3 * rate, rate), rate, float_format=True)
        cases = [("set-" + str(i), [a for assignment in values for a in ("--set", assignment)])
                 for i, values in enumerate(SETS)]
        cases.append(("preset", ["--state", os.path.join(PRESETS, "state", "Warm Mix Bus.corvantis")]))

        for name, options in cases:
            with self.subTest(case=name, options=options):
                run(RENDER, "--quiet", "--bits", "32f", *options, self.path("in.wav"), self.path(name + "-x86_64.wav"))
                on_arm64(ARM64_RENDER, "--quiet", "--bits", "32f", *options, self.path("in.wav"),
                         self.path(name + "-aarch64.wav"))
                self.assertSameBytes(self.path(name + "-x86_64.wav"), self.path(name + "-aarch64.wav"))

    def test_the_renderer_takes_a_preset_by_name_at_other_rates(self):
        # An installed layout, as the package has it: the presets beside bin/.
        prefix = self.path("usr")
        os.makedirs(os.path.join(prefix, "bin"))
        shutil.copy(ARM64_RENDER, os.path.join(prefix, "bin"))
        shutil.copytree(os.path.join(PRESETS, "state"), os.path.join(prefix, "share", "corvantis", "presets"))
        program = os.path.join(prefix, "bin", "corvantis-render")
        preset = os.path.join(PRESETS, "state", "Warm Mix Bus.corvantis")

        for rate in (22050, 48000, 96000, 192000):
            with self.subTest(rate=rate):
                write_wav(self.path(f"in-{rate}.wav"), test_signal(rate, rate, seed=rate), rate, float_format=True)
                run(RENDER, "--quiet", "--bits", "32f", "--state", preset, self.path(f"in-{rate}.wav"),
                    self.path(f"x86_64-{rate}.wav"))
                on_arm64(program, "--quiet", "--bits", "32f", "--preset", "Warm Mix Bus", self.path(f"in-{rate}.wav"),
                         self.path(f"aarch64-{rate}.wav"))
                self.assertSameBytes(self.path(f"x86_64-{rate}.wav"), self.path(f"aarch64-{rate}.wav"))

    def test_the_plugins_in_hosts_give_process_blocks_bits(self):
        rate = 48000
        signal = np.concatenate([test_signal(rate // 2, rate).T, np.zeros((2, 4096), np.float32)], axis=1)
        signal.tofile(self.path("in"))
        # An infinite and a NaN sample, which a host may hand a plug-in: every
        # NaN that comes out must be the same one on both.
        nonfinite = test_signal(2048, rate, seed=7).T.copy()
        nonfinite[0, 300] = np.inf
        nonfinite[1, 700] = np.nan
        nonfinite.tofile(self.path("nonfinite"))

        for index, values in enumerate(SETS):
            blob = self.path(f"blob-{index}")
            with open(blob, "wb") as f:
                f.write(run(STATE_TOOL, "blob", *values))
            for name in ("in", "nonfinite"):
                # This machine's processBlock, blocks of 256.
                expected = self.path(f"expected-{name}-{index}")
                run(STATE_TOOL, "render", blob, str(rate), self.path(name), expected, "256")

                with self.subTest(host="CLAP", input=name, values=values):
                    on_arm64(ARM64_CLAP_HOST, "render", ARM64_CLAP, str(rate), self.path(name),
                             self.path(f"clap-{name}-{index}"), "--state", blob, "256")
                    self.assertSameBytes(expected, self.path(f"clap-{name}-{index}"))

                with self.subTest(host="VST3", input=name, values=values):
                    on_arm64(ARM64_VST3_HOST, "render", ARM64_VST3, blob, str(rate), self.path(name),
                             self.path(f"vst3-{name}-{index}"), "256")
                    self.assertSameBytes(expected, self.path(f"vst3-{name}-{index}"))


if __name__ == "__main__":
    unittest.main()
