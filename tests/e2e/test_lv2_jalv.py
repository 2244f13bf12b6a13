"""The LV2 plug-in in jalv, Debian's console LV2 host on JACK: loaded by its
URI from the built bundle, given its values as a saved state the way jalv's
-l option loads one, and played through by a JACK client: the output is the
processor's own offline output, bit for bit."""

import os
import shutil
import subprocess
import tempfile
import unittest

import numpy as np

from harness import PARAMETER_SETS, JackServer, juce_base64_encode, make_blob, render_offline, stop_process, \
    test_signal, wait_until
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
        cls.addClassCleanup(cls.jack.stop)
        cls.home = tempfile.mkdtemp(prefix="corvantis-jalv-")
        cls.addClassCleanup(shutil.rmtree, cls.home, ignore_errors=True)
        # LV2_PATH holds only the built bundle, so jalv loads this build.
        cls.env = dict(cls.jack.env, HOME=cls.home, LV2_PATH=os.path.dirname(LV2_BUNDLE))

    def start_jalv(self, blob, name):
        state_dir = os.path.join(self.home, name)
        os.makedirs(state_dir)
        with open(os.path.join(state_dir, "manifest.ttl"), "w") as f:
            f.write(STATE_MANIFEST.format(uri=LV2_URI))
        with open(os.path.join(state_dir, "state.ttl"), "w") as f:
            f.write(STATE.format(uri=LV2_URI, state=juce_base64_encode(blob)))

        # jalv runs until its standard input closes; the pipe stays open.
        log = open(os.path.join(self.home, name + ".log"), "wb")
        self.addCleanup(log.close)
        jalv = subprocess.Popen(["jalv", "-n", name, "-x", "-l", state_dir, LV2_URI], env=self.env,
                                stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT)
        self.addCleanup(stop_process, jalv)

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
                inputs, outputs = self.start_jalv(blob, f"corvantis-lv2-{index}")
                expected = render_offline(blob, signal, self.jack.rate)
                offset, _, reasons = take_until_exact(self.jack, signal, inputs, outputs, expected, TAKES)
                self.assertIsNotNone(offset, f"no take of jalv's output was the processor's: {reasons}")
                self.doCleanups()


if __name__ == "__main__":
    unittest.main()
