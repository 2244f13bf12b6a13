"""The factory presets as the build generates them from their one table
(presets/factory-presets.tsv): each format's file holds what the processor
saves at the preset's values, a fault in the table stops the generator with a
message naming the preset and leaves nothing behind, the same table gives the
same bytes, no preset is much louder than the default, and the README lists
them all."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

import numpy as np

from harness import PRESETS_TABLE, factory_presets, files_below, juce_base64_decode, make_blob, read_vstpreset, \
    render_offline

MAKE_PRESETS = os.environ["CORVANTIS_MAKE_PRESETS"]
PRESETS_DIR = os.environ["CORVANTIS_PRESETS_DIR"]
VST3_MODULE = os.environ["CORVANTIS_VST3"]
LV2_BUNDLE = os.environ["CORVANTIS_LV2_BUNDLE"]
LV2_URI = os.environ["CORVANTIS_LV2_URI"]
README = os.path.join(os.path.dirname(PRESETS_TABLE), "..", "README.md")

# The VST3 component's class ID as the framework derives it from the plug-in's
# codes (Tssl, Corv): hosts keep it in their projects and presets, so it must
# never change.
CLASS_ID = b"ABCDEF019182FAEB5473736C436F7276"


def pink_noise(frames, seed=3):
    """Two channels of noise falling at 3 dB an octave, like music's long-term
    spectrum, at -18 dBFS RMS, a usual level on a mix bus."""
    rng = np.random.default_rng(seed)
    spectrum = rng.normal(size=(2, frames // 2 + 1)) + 1j * rng.normal(size=(2, frames // 2 + 1))
    spectrum[:, 1:] /= np.sqrt(np.arange(1, frames // 2 + 1))
    spectrum[:, 0] = 0
    noise = np.fft.irfft(spectrum, frames)
    return (noise * 10 ** (-18 / 20) / np.sqrt(np.mean(noise ** 2))).astype(np.float32)


class GeneratedPresets(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.presets = factory_presets()
        cls.blobs = {name: make_blob(**values) for name, values, _ in cls.presets}

    def test_a_useful_bank_led_by_the_defaults(self):
        self.assertGreaterEqual(len(self.presets), 8)
        self.assertLessEqual(len(self.presets), 12)
        self.assertEqual(self.presets[0][0], "Default")
        self.assertEqual(self.blobs["Default"], make_blob())

    def test_app_state_files_are_the_processors_saved_state(self):
        for name, _, _ in self.presets:
            with self.subTest(preset=name), open(os.path.join(PRESETS_DIR, "state", name + ".corvantis"), "rb") as f:
                self.assertEqual(f.read(), self.blobs[name])
        self.assertEqual(len(os.listdir(os.path.join(PRESETS_DIR, "state"))), len(self.presets))

    def test_vst3_presets_hold_the_class_id_the_component_state_and_the_name(self):
        for name, _, _ in self.presets:
            with self.subTest(preset=name):
                class_id, chunks = read_vstpreset(os.path.join(PRESETS_DIR, "vst3", name + ".vstpreset"))
                self.assertEqual(class_id, CLASS_ID)
                self.assertEqual(set(chunks), {b"Comp", b"Info"})
                # The framework's wrapper follows the processor's state with
                # its own private data, which it marks at the end.
                self.assertTrue(chunks[b"Comp"].startswith(self.blobs[name]))
                self.assertTrue(chunks[b"Comp"].endswith(b"JUCEPrivateData"))
                self.assertIn(f'<Attr id="Name" value="{name}" type="string"/>'.encode(), chunks[b"Info"])
                self.assertIn(b'<Attr id="PlugInName" value="Corvantis"', chunks[b"Info"])

    def test_lv2_bundle_declares_each_preset_with_its_label_and_state(self):
        with open(os.path.join(LV2_BUNDLE, "manifest.ttl"), encoding="utf-8") as f:
            manifest = f.read()
        with open(os.path.join(LV2_BUNDLE, "presets.ttl"), encoding="utf-8") as f:
            presets = f.read()
        # The plug-in and what the framework declares stay in the manifest;
        # the factory presets are the only presets, with no blank one for the
        # processor's nameless program.
        self.assertIn(f"<{LV2_URI}>\n\ta lv2:Plugin", manifest)
        self.assertIn(f"<{LV2_URI}:UI>\n\ta ui:X11UI", manifest)
        labels = re.findall(r'a pset:Preset ;\s+lv2:appliesTo <[^>]+> ;\s+rdfs:label "([^"]*)"', manifest)
        self.assertEqual(labels, [name for name, _, _ in self.presets])

        for name, _, description in self.presets:
            with self.subTest(preset=name):
                uri = re.escape(f"{LV2_URI}/presets/") + r"[^>]+"
                entry = re.search(rf"<({uri})>\s+a pset:Preset ;\s+lv2:appliesTo <{re.escape(LV2_URI)}> ;\s+"
                                  rf'rdfs:label "{re.escape(name)}" ;\s+rdfs:seeAlso <presets.ttl> \.', manifest)
                self.assertIsNotNone(entry, "no manifest entry")
                body = presets.split(f"<{entry.group(1)}>")[1].split("] .")[0]
                self.assertIn(f'rdfs:comment "{description}"', body)
                state = re.search(rf'<{re.escape(LV2_URI)}:StateString> "([^"]+)"', body).group(1)
                self.assertEqual(juce_base64_decode(state), self.blobs[name])

    def test_no_preset_is_much_louder_than_the_default(self):
        music = pink_noise(96000)
        levels = {}
        for name, _, _ in self.presets:
            rendered = render_offline(self.blobs[name], music, 48000)
            levels[name] = 10 * np.log10(np.mean(rendered.astype(np.float64) ** 2))
        for name, level in levels.items():
            with self.subTest(preset=name):
                self.assertLessEqual(level - levels["Default"], 1.5, levels)

    def test_readme_lists_every_preset_with_its_description(self):
        with open(README, encoding="utf-8") as f:
            readme = f.read()
        listed = re.findall(r"^- \*\*(.+?)\*\*: (.+)$", readme, re.M)
        self.assertEqual(listed, [(name, description) for name, _, description in self.presets])


class Generator(unittest.TestCase):
    """corvantis_make_presets run on tables of our own."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="corvantis-presets-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        with open(PRESETS_TABLE, encoding="utf-8") as f:
            self.table = f.read()

    def generate(self, table, out="out"):
        path = os.path.join(self.folder, "table.tsv")
        with open(path, "w", encoding="utf-8") as f:
            f.write(table)
        return subprocess.run([MAKE_PRESETS, path, VST3_MODULE, os.path.join(self.folder, out)],
                              capture_output=True, text=True, timeout=120)

    def test_the_same_table_gives_the_same_bytes(self):
        for out in ("first", "second"):
            self.assertEqual(self.generate(self.table, out).returncode, 0)
        first = files_below(os.path.join(self.folder, "first"))
        self.assertEqual(first, files_below(os.path.join(self.folder, "second")))
        self.assertEqual(first, files_below(PRESETS_DIR))

    def test_faults_stop_it_naming_the_preset_and_leave_the_output_as_it_was(self):
        row = "Warm Mix Bus\t0.0\t1.5\t0.0\t-1.0\t15.0\t100.0\t100.0\t-2.0\t"
        self.assertIn(row, self.table)
        cases = [
            ("off its grid", row.replace("\t15.0\t", "\t15.05\t"), '"drive" is 15.05, off its grid'),
            ("above its range", row.replace("\t100.0\t100.0\t-2.0", "\t100.0\t100.0\t12.1"),
             '"output" is 12.1, outside its range -24 to 12'),
            ("below its range", row.replace("\t1.5\t", "\t-18.1\t"), '"low" is -18.1, outside its range'),
            ("not a number", row.replace("\t15.0\t", "\tmuch\t"), '"drive" is "much", which is not a number'),
            ("a field short", row.replace("\t-2.0\t", "\t"), "it has 9 fields, the header 10"),
            ("a repeated name", row.replace("Warm Mix Bus", "default"), 'already taken by "Default"'),
        ]
        for unsafe in ("Warm/Bus", "Warm:Bus", "Warm?", "Warm Bus.", " Warm", "CON", "lpt1.bus", "Tab\x01"):
            cases.append((f"the name {unsafe!r}", row.replace("Warm Mix Bus", unsafe), "no safe file name"))

        out = os.path.join(self.folder, "out")
        self.assertEqual(self.generate(self.table).returncode, 0)
        before = files_below(out)
        for what, bad_row, message in cases:
            with self.subTest(what):
                result = self.generate(self.table.replace(row, bad_row))
                self.assertEqual(result.returncode, 1, result.stderr)
                name = bad_row.split("\t")[0]
                self.assertIn(f'preset "{name}"', result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
                self.assertEqual(files_below(out), before)
                self.assertEqual(sorted(os.listdir(self.folder)), ["out", "table.tsv"])


if __name__ == "__main__":
    unittest.main()
