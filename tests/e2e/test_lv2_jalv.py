"""The LV2 plug-in in jalv, Debian's console LV2 host on JACK: loaded by its
URI from the built bundle, given its values as a saved state the way jalv's
-l option loads one, or as a factory preset chosen in jalv's console, and
played through by a JACK client: the output is the processor's own offline
output, bit for bit."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

import numpy as np

from harness import PARAMETER_SETS, JackServer, factory_presets, juce_base64_encode, make_blob, render_offline, \
    stop_process, test_signal, wait_until
from takes import take_until_exact

LV2_BUNDLE = os.environ["CORVANTIS_LV2_BUNDLE"]
LV2_URI = os.environ["CORVANTIS_LV2_URI"]

# Takes whose timing broke on a busy machine are taken again.
TAKES = 6

# A state directory as jalv saves one. The framework's LV2 wrapper keeps the
# whole state as one string property: the state blob in its base-64 form.
STATE_MANIFEST = """\
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .

<state.ttl>
    a pset:Preset ;
    lv2:appliesTo <{uri}> ;
    rdfs:seeAlso <state.ttl> .
"""

STATE = """\
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .

<>
    a pset:Preset ;
    lv2:appliesTo <{uri}> ;
    state:state [
        <{uri}:StateString> "{state}"
    ] .
"""


class Jalv(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.jack = JackServer()
        cls.addClassCleanup(cls.jack.close)
        cls.home = tempfile.mkdtemp(prefix="corvantis-jalv-")
        cls.addClassCleanup(shutil.rmtree, cls.home, ignore_errors=True)
        # LV2_PATH holds only the built bundle, so jalv loads this build.
        cls.env = dict(cls.jack.env, HOME=cls.home, LV2_PATH=os.path.dirname(LV2_BUNDLE))

    def start_jalv(self, name, blob=None):
        """jalv with the plug-in, given the blob as a saved state when there is
        one; its ports once they are there."""
        options = []
        if blob is not None:
            state_dir = os.path.join(self.home, name)
            os.makedirs(state_dir)
            with open(os.path.join(state_dir, "manifest.ttl"), "w") as f:
                f.write(STATE_MANIFEST.format(uri=LV2_URI))
            with open(os.path.join(state_dir, "state.ttl"), "w") as f:
                f.write(STATE.format(uri=LV2_URI, state=juce_base64_encode(blob)))
            options = ["-l", state_dir]

        # jalv runs until its standard input closes; the pipe stays open for
        # its console's commands, whose answers come a line at a time.
        self.log_path = os.path.join(self.home, name + ".log")
        log = open(self.log_path, "wb")
        self.addCleanup(log.close)
        self.jalv = subprocess.Popen(["stdbuf", "-oL", "jalv", "-n", name, "-x", *options, LV2_URI], env=self.env,
                                     stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT)
        self.addCleanup(stop_process, self.jalv)

        def ports():
            ours = [p for p in self.jack.ports() if p.startswith(name + ":")]
            inputs = sorted(p for p in ours if "in" in p.split(":")[1].lower())
            outputs = sorted(p for p in ours if "out" in p.split(":")[1].lower())
            return (inputs, outputs) if len(inputs) == 2 and len(outputs) == 2 else None

        return wait_until(ports, timeout=30, what=f"jalv's ports for {name}")

    def test_output_is_the_processor_bit_for_bit(self):
        signal = np.concatenate([test_signal(24000), np.zeros((2, 4096), np.float32)], axis=1)

        for index, values in enumerate(PARAMETER_SETS):
            with self.subTest(values=values):
                blob = make_blob(**values)
                inputs, outputs = self.start_jalv(f"corvantis-lv2-{index}", blob)
                expected = render_offline(blob, signal, self.jack.rate)
                offset, _, reasons = take_until_exact(self.jack, signal, inputs, outputs, expected, TAKES)
                self.assertIsNotNone(offset, f"no take of jalv's output was the processor's: {reasons}")
                self.doCleanups()

    def command(self, line):
        self.jalv.stdin.write(line.encode() + b"\n")
        self.jalv.stdin.flush()

    def test_presets_are_listed_by_label_and_applied(self):
        presets = factory_presets()
        inputs, outputs = self.start_jalv("corvantis-lv2-presets")

        # The console prints each preset as "URI (label)", the first after its prompt.
        def listed():
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                found = dict((label, uri) for uri, label in re.findall(r"^(?:> )?(\S+) \((.*)\)$", f.read(), re.M))
            return found if all(name in found for name, _, _ in presets) else None

        self.command("presets")
        uris = wait_until(listed, timeout=10, what="jalv's list of presets")

        # One whose every stage shows: bands, drive, width and output.
        name, values, _ = next(p for p in presets if p[0] == "Telephone")
        self.command(f"preset {uris[name]}")
        signal = np.concatenate([test_signal(24000), np.zeros((2, 4096), np.float32)], axis=1)
        expected = render_offline(make_blob(**values), signal, self.jack.rate)
        offset, _, reasons = take_until_exact(self.jack, signal, inputs, outputs, expected, TAKES)
        self.assertIsNotNone(offset, f"no take of jalv's output was the processor's at {name}: {reasons}")


if __name__ == "__main__":
    unittest.main()
