"""The table of hostile and uncommon files (cases.py) through corvantis-render
as a user runs it: each file renders its floats or is refused with its
reason on one line, leaving nothing behind, under a small memory limit too;
and the renderer reads them with no uninitialised memory (valgrind)."""

import os
import resource
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "render"))

import cases  # noqa: E402
from audiofiles import read_wav  # noqa: E402

RENDER = os.environ["CORVANTIS_RENDER"]

# What the renderer takes to render a file is far below this; a header's
# claim of gigabytes, taken at its word, is not.
MEMORY_LIMIT = 256 << 20


def limit_memory():
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))


def dry_render(source, target, *extra, **options):
    """The floats the renderer reads: mix 0 passes each input sample through."""
    return subprocess.run([RENDER, "--quiet", "--jobs", "1", "--bits", "32f", "--set", "mix=0", *extra, source, target],
                          capture_output=True, text=True, timeout=120, **options)


class Table(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="corvantis-cases-")
        cls.cases = cases.cases()
        for name, extension, data, _ in cls.cases:
            with open(os.path.join(cls.folder, f"{name}.{extension}"), "wb") as out:
                out.write(data)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def setUp(self):
        self.output = tempfile.mkdtemp(prefix="corvantis-out-")
        self.addCleanup(shutil.rmtree, self.output)

    def check(self, name, extension, expected, **options):
        source = os.path.join(self.folder, f"{name}.{extension}")
        target = os.path.join(self.output, "out.wav")
        result = dry_render(source, target, **options)
        if isinstance(expected, str):
            self.assertEqual((result.returncode, result.stderr), (1, f"corvantis-render: {source}: {expected}\n"))
            self.assertEqual(os.listdir(self.output), [])
        else:
            self.assertEqual(result.returncode, 0, result.stderr)
            rate, bits, is_float, samples = read_wav(target)
            self.assertEqual((bits, is_float, samples.shape), (32, True, expected.shape))
            self.assertTrue(np.array_equal(samples.view("<u4"), expected.astype("<f4").view("<u4")),
                            f"first difference at {np.argwhere(samples.view('<u4') != expected.view('<u4'))[:1]}")
            os.remove(target)

    def test_every_file_reads_right_or_is_refused_with_its_reason(self):
        for name, extension, _, expected in self.cases:
            with self.subTest(name=name):
                self.check(name, extension, expected)

    def test_no_header_makes_the_reader_allocate_what_it_claims(self):
        claims = [case for case in self.cases if "claims" in case[0] or "past" in case[0] or "huge" in case[0]
                  or "32767" in case[0] or "65535" in case[0]]
        self.assertGreater(len(claims), 5)
        for name, extension, _, expected in claims + [case for case in self.cases if case[0] in ("rf64", "flac-24-bit")]:
            with self.subTest(name=name):
                self.check(name, extension, expected, preexec_fn=limit_memory)

    def test_a_refused_file_leaves_nothing_beside_the_others(self):
        refused = [f"{name}.{extension}" for name, extension, _, expected in self.cases
                   if isinstance(expected, str) and extension == "wav"][:6]
        inputs = [os.path.join(self.folder, name) for name in refused + ["wav-16-bit.wav", "wav-24-bit.wav"]]
        result = subprocess.run([RENDER, "--quiet", "--jobs", "2", "-o", self.output, *inputs],
                                capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(len(result.stderr.splitlines()), len(refused), result.stderr)
        self.assertEqual(sorted(os.listdir(self.output)), ["wav-16-bit.wav", "wav-24-bit.wav"])

    def test_odd_files_read_no_uninitialised_memory(self):
        odd = ["wav-12-bit", "wav-1-bit", "wav-20-bit-in-4-bytes", "wav-extensible-20-in-24", "aiff-12-bit", "aiff-no-ssnd",
               "wav-float-tag-8-bit", "wav-float-64", "flac-20-bit", "flac-frame-missing", "flac-marked-24-bit"]
        extensions = {name: extension for name, extension, _, _ in self.cases}
        for name in odd:
            with self.subTest(name=name):
                source = os.path.join(self.folder, f"{name}.{extensions[name]}")
                result = subprocess.run(["valgrind", "--quiet", "--error-exitcode=99", "--track-origins=yes",
                                         RENDER, "--quiet", "--force", "--jobs", "1", "--bits", "32f", source,
                                         os.path.join(self.output, "out.wav")],
                                        capture_output=True, text=True, timeout=600)
                self.assertIn(result.returncode, (0, 1), result.stderr)
                self.assertNotIn("==", result.stderr)


if __name__ == "__main__":
    unittest.main()
