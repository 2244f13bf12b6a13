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
        self.assertGreaterEqual(len(files(PRESETS)), 30)
        for name in files(PRESETS):
            with self.subTest(file=name):
                self.assertSameBytes(os.path.join(PRESETS, name), os.path.join(generated, name))

    def test_tanh_on_every_exponent_and_branch_edge(self):
        run(TANH_TABLE, self.path("x86_64"), "edges")
        on_arm64(ARM64_TANH_TABLE, self.path("aarch64"), "edges")
        self.assertGreater(os.path.getsize(self.path("x86_64")), 8 * 1_000_000)
        self.assertSameBytes(self.path("x86_64"), self.path("aarch64"))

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

        for index, values in enumerate(SETS):
            blob = self.path(f"blob-{index}")
            with open(blob, "wb") as f:
                f.write(run(STATE_TOOL, "blob", *values))
            # This machine's processBlock, blocks of 256.
            run(STATE_TOOL, "render", blob, str(rate), self.path("in"), self.path(f"expected-{index}"), "256")

            with self.subTest(host="CLAP", values=values):
                on_arm64(ARM64_CLAP_HOST, "render", ARM64_CLAP, str(rate), self.path("in"), self.path(f"clap-{index}"),
                         "--state", blob, "256")
                self.assertSameBytes(self.path(f"expected-{index}"), self.path(f"clap-{index}"))

            with self.subTest(host="VST3", values=values):
                on_arm64(ARM64_VST3_HOST, "render", ARM64_VST3, blob, str(rate), self.path("in"),
                         self.path(f"vst3-{index}"), "256")
                self.assertSameBytes(self.path(f"expected-{index}"), self.path(f"vst3-{index}"))


if __name__ == "__main__":
    unittest.main()
