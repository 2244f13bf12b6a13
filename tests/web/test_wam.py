"""The Web Audio Module in Debian's Chromium, headless, in a host made with the
SDK (tests/web/wam-host): rendered offline with automation, it must give the
native processor's output to the bit for the same input, values and event
frames; a saved state must restore the values and the sound in fresh
instances, and be the app's own state; bad states must be refused, changing
nothing; its GUI must be the app's controls and presets, by keyboard. No
console error, and nothing from beyond the page's origin."""

import array
import base64
import functools
import json
import math
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from browsers import QuietHandler, assert_stayed_clean, started  # noqa: E402

SITE = os.environ["CORVANTIS_WEB_SITE"]
REFERENCE = os.environ["CORVANTIS_WEB_REFERENCE"]
ARTEFACTS = os.environ.get("CORVANTIS_ARTEFACTS", tempfile.gettempdir())
HOST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "wam-host")
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
QUANTUM = 128


def floats(data):
    a = array.array("f")
    a.frombytes(data)
    return a


def bits(values):
    return [struct.unpack("<I", struct.pack("<f", v))[0] for v in values]


def first_difference(ours, theirs):
    """Where two float arrays first differ in their bits, or None."""
    if len(ours) != len(theirs):
        return f"lengths {len(ours)} and {len(theirs)}"
    x, y = array.array("I", ours.tobytes()), array.array("I", theirs.tobytes())
    differ = [i for i in range(len(x)) if x[i] != y[i]]
    if not differ:
        return None
    i = differ[0]
    return f"{len(differ)} of {len(x)} differ, the first at {i}: {x[i]:08x} ({ours[i]}) and {y[i]:08x} ({theirs[i]})"


class Native:
    """corvantis_web_reference, on files in a folder of the test's."""

    def __init__(self, folder):
        self.folder = folder

    def run(self, mode, data):
        source, target = os.path.join(self.folder, mode + ".in"), os.path.join(self.folder, mode + ".out")
        with open(source, "wb") as f:
            f.write(data)
        subprocess.run([REFERENCE, mode, source, target], check=True, timeout=120, stdout=subprocess.DEVNULL)
        with open(target, "rb") as f:
            return f.read()

    def process(self, rate, blocks, left, right):
        """The output's left and right for blocks of (frames, values) over the input."""
        job = struct.pack("<dII", rate, len(left), len(blocks))
        for n, values in blocks:
            job += struct.pack("<I8f", n, *values)
        out = floats(self.run("process", job + left.tobytes() + right.tobytes()))
        return out[:len(left)], out[len(left):]

    def state(self, data):
        """Whether the processor takes a state file, and the values it holds after."""
        out = self.run("state", data)
        return struct.unpack("<I", out[:4])[0] == 1, list(floats(out[4:]))

    def snap(self, pairs):
        """The values the parameters hold once set to (index, value)."""
        return list(floats(self.run("snap", b"".join(struct.pack("<If", i, v) for i, v in pairs))))

    def layout(self):
        target = os.path.join(self.folder, "layout.json")
        subprocess.run([REFERENCE, "layout", target], check=True, timeout=60, stdout=subprocess.DEVNULL)
        with open(target) as f:
            return json.load(f)


def event_frames(times, rate, frames):
    """The frame each event applies at, as a WAM processor takes them: every
    quantum, in order of time, each event whose round((time - the quantum's
    start) * rate) falls inside it (an earlier time counting as its start)."""
    pending = sorted(range(len(times)), key=lambda k: times[k])
    at = {}
    for start in range(0, frames, QUANTUM):
        while pending:
            offset = times[pending[0]] - start / rate
            index = math.floor(offset * rate + 0.5) if offset > 0 else 0
            if index >= QUANTUM:
                break
            at[pending.pop(0)] = start + index
    return at, pending


class WamTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="corvantis-wam-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.folder])
        served = os.path.join(self.folder, "served")
        os.makedirs(served)
        os.symlink(os.path.abspath(SITE), os.path.join(served, "site"))
        os.symlink(HOST, os.path.join(served, "host"))
        os.symlink(os.path.dirname(HOST), os.path.join(served, "tests"))
        self.native = Native(self.folder)

        self.server, self.browser = started(self, served)
        # What the server gave out, the AudioWorklet's fetches too, which the
        # page's network events do not show.
        self.served = []
        record = self.served

        class Recording(QuietHandler):
            def log_request(self, code="-", size="-"):
                record.append(self.path)

        self.server.httpd.RequestHandlerClass = functools.partial(Recording, directory=served)

        self.browser.open(self.server.origin + "/host/index.html")
        self.browser.wait_for("window.result || window.failure", timeout=180, what="the host's renders")
        failure = self.browser.evaluate("window.failure ?? null")
        self.assertIsNone(failure, "the host failed")
        self.result = self.browser.evaluate("window.result")
        r = self.result
        self.rate, self.frames = r["rate"], r["frames"]
        both = floats(base64.b64decode(r["input"]))
        self.left, self.right = both[:self.frames], both[self.frames:]

    def tearDown(self):
        assert_stayed_clean(self, self.browser, self.server.origin)

    def output(self, key):
        both = floats(base64.b64decode(self.result[key]))
        return both[:self.frames], both[self.frames:]

    def automation(self):
        """The blocks the native processor runs for the host's events, and the values at the end."""
        events = self.result["events"]
        at, late = event_frames([e["time"] for e in events], self.rate, self.frames)
        self.assertEqual(late, [], "events after the render's end")
        values = list(self.result["startValues"])
        blocks, start = [], 0
        for frame in sorted(set(at.values())):
            if frame > start:
                blocks.append((frame - start, list(values)))
                start = frame
            # Those at one frame in order of time, as they were sorted: the last wins.
            for k in sorted((k for k in at if at[k] == frame), key=lambda k: events[k]["time"]):
                values[events[k]["index"]] = events[k]["value"]
        blocks.append((self.frames - start, list(values)))
        return blocks, values, at

    def assertSameBits(self, ours, theirs, what):
        self.assertIsNone(first_difference(ours, theirs), what)

    def test_automation_applies_at_its_frames_as_the_native_processor_renders_it(self):
        r = self.result
        blocks, _, at = self.automation()
        frames = sorted(at.values())
        # The host's schedule has what it is for: an event on a quantum's
        # first frame, several on one frame, and some inside a quantum.
        self.assertTrue(any(f % QUANTUM == 0 and f > 0 for f in frames))
        self.assertTrue(any(frames.count(f) > 1 for f in frames))
        self.assertTrue(any(f % QUANTUM for f in frames))

        # The values the module took before the events are the snapped ones.
        self.assertEqual(bits(r["startHeld"]), bits(r["startValues"]))

        left, right = self.output("output")
        native_left, native_right = self.native.process(self.rate, blocks, self.left, self.right)
        self.assertSameBits(left, native_left, "the automated render's left differs from the native processor's")
        self.assertSameBits(right, native_right, "the automated render's right differs from the native processor's")

        # The events matter: without them the sound is another.
        still_left, _ = self.native.process(self.rate, [(self.frames, r["startValues"])], self.left, self.right)
        self.assertIsNotNone(first_difference(left, still_left))

        # The processor came from the module's folder on the origin.
        self.assertIn("/site/wam/processor.js", self.served)

        # The probe ran on every thread the engine runs script on, a live
        # context's started with a click; what came in reached the rendering
        # threads as the engine passes it on (the table in docs/web.md).
        # A live context plays into the browser's audio output, which on a
        # busy machine now and then gives no callback in the probe's ten
        # seconds: that take is tried again, and logged.
        for attempt in range(3):
            self.browser.evaluate("window.liveDenormals = null")
            self.browser.click("#probe-live")
            self.browser.wait_for("window.liveDenormals || window.failure", timeout=60, what="the live probe")
            self.assertIsNone(self.browser.evaluate("window.failure ?? null"), "the live probe failed")
            live = self.browser.evaluate("window.liveDenormals")
            if not any("did not run" in report for report in live):
                break
            print(f"the live context gave no callback ({live[-1]['did not run']}); probing again", file=sys.stderr)
        r["denormals"]["reports"] += live
        reports = {report["where"]: report for report in r["denormals"]["reports"]}
        self.assertEqual(sorted(reports), sorted(["main thread", "worker", "offline: processor's constructor",
                                                  "offline: process", "live: processor's constructor",
                                                  "live: process"]))
        with open(os.path.join(ARTEFACTS, f"wam-{self.browser.engine}-denormals.json"), "w") as f:
            json.dump(r["denormals"], f, indent=1)
        self.assertNotIn("did not run", reports["live: process"])

    def test_a_saved_state_is_the_apps_and_restores_the_values_and_the_sound(self):
        r = self.result
        _, final, _ = self.automation()
        self.assertEqual(bits(r["finalValues"]), bits(final))

        saved = r["saved"]
        self.assertEqual(sorted(saved), ["format", "state", "version"])
        self.assertEqual((saved["format"], saved["version"]), ("corvantis-state", 1))
        took, held = self.native.state(base64.b64decode(saved["state"], validate=True))
        self.assertTrue(took, "the native processor refuses the saved state")
        self.assertEqual(bits(held), bits(final))

        self.assertNotEqual(bits(r["defaults"]), bits(final))
        self.assertEqual(bits(r["restoredValues"]), bits(final), "createInstance with the state")
        self.assertEqual(bits(r["setStateValues"]), bits(final), "setState on a fresh instance")

        left, right = self.output("restoredOutput")
        native_left, native_right = self.native.process(self.rate, [(self.frames, final)], self.left, self.right)
        self.assertSameBits(left, native_left, "the restored instance's left differs from the native processor's")
        self.assertSameBits(right, native_right, "the restored instance's right differs from the native processor's")

    def test_a_bad_state_is_refused_with_its_reason_and_changes_nothing(self):
        r = self.result
        self.assertGreater(len(r["refusals"]), 0)
        for refusal in r["refusals"]:
            with self.subTest(refusal["what"]):
                message = refusal["message"]
                self.assertIsNotNone(message, "taken")
                self.assertRegex(message, r"^Corvantis cannot restore this state: \S.{8,}")
                self.assertEqual(bits(refusal["valuesAfter"]), bits(r["setStateValues"]))
                if refusal["app"]:
                    took, _ = self.native.state(base64.b64decode(refusal["bytes"]))
                    self.assertFalse(took, "the native processor takes it: no case of the app's refusals")
        self.assertRegex(r["refusedAtCreation"] or "", r"^Corvantis cannot restore this state: ")

    def test_the_parameters_and_the_gui_are_the_apps(self):
        b, r = self.browser, self.result
        layout = self.native.layout()
        with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
            version = re.search(r"^project\(Corvantis VERSION ([0-9.]+)", f.read(), re.M).group(1)
        self.assertEqual((r["descriptor"]["name"], r["descriptor"]["vendor"], r["descriptor"]["version"]),
                         ("Corvantis", "Tessel Studios", version))

        info = r["parameterInfo"]
        self.assertEqual(list(info), [p["id"] for p in layout])
        for p in layout:
            i = info[p["id"]]
            self.assertEqual((i["label"], i["units"]), (p["name"], p["label"].strip()))
            for ours, theirs in (("minValue", "minimum"), ("maxValue", "maximum"), ("defaultValue", "default"),
                                 ("discreteStep", "interval")):
                self.assertAlmostEqual(i[ours], p[theirs], places=6, msg=f"{p['id']} {ours}")

        gui = "window.gui.element.shadowRoot"
        controls = b.evaluate(f"""[...{gui}.querySelectorAll('input[type=range]')].map((e) => ({{
            id: e.id, label: [...e.labels].map((l) => l.textContent).join(), min: Number(e.min), max: Number(e.max),
            step: Number(e.step) }}))""")
        self.assertEqual([(c["id"], c["label"]) for c in controls], [(p["id"], p["name"]) for p in layout])
        for c, p in zip(controls, layout):
            self.assertEqual((c["min"], c["max"]), (p["minimum"], p["maximum"]))
            self.assertAlmostEqual(c["step"], p["interval"], places=6)

        with open(os.path.join(SITE, "factory-presets.tsv")) as f:
            rows = [line.rstrip("\n").split("\t") for line in f if line.strip() and not line.startswith("#")]
        header, presets = rows[0], {row[0]: row for row in rows[1:]}
        names = b.evaluate(f"[...{gui}.getElementById('preset').options].map((o) => o.value)")
        self.assertEqual([n for n in names if n], list(presets))
        self.assertEqual(len(presets), 10)
        b.screenshot(os.path.join(ARTEFACTS, f"wam-{b.engine}-gui.png"))

        # Mid EQ up five steps with the arrow key, from the restored state's
        # value, the presses sent together (one action sequence where the
        # protocol has them): every press counts, whatever reads of the
        # values are on their way meanwhile.
        mid = [p["id"] for p in layout].index("mid")
        start = r["setStateValues"][mid]
        b.evaluate(f"{gui}.getElementById('mid').focus()")
        b.key("ArrowRight", count=5)
        b.wait_for(f"{gui}.getElementById('mid-value').textContent === '{start + 0.5:.1f} dB'", what="Mid EQ moved")
        held = b.evaluate("window.gui.wam.audioNode.values()")
        self.assertEqual(bits([held[mid]]), bits(self.native.snap([(mid, float(f"{start + 0.5:.1f}"))])))

        # A preset from the menu, with the keyboard.
        b.evaluate(f"{gui}.getElementById('preset').focus()")
        b.key("ArrowDown", count=names.index("Vocal Presence") - names.index(b.evaluate(f"{gui}.getElementById('preset').value")))
        b.wait_for(f"{gui}.getElementById('preset').value === 'Vocal Presence'", what="the preset picked")
        row = presets["Vocal Presence"]
        wanted = self.native.snap([(i, float(row[header.index(p["id"])])) for i, p in enumerate(layout)])
        b.wait_for(f"{gui}.getElementById('mid-value').textContent === '{float(row[header.index('mid')]):.1f} dB'",
                   what="the preset's values shown")
        self.assertEqual(bits(b.evaluate("window.gui.wam.audioNode.values()")), bits(wanted))
        b.screenshot(os.path.join(ARTEFACTS, f"wam-{b.engine}-gui-preset.png"))


if __name__ == "__main__":
    unittest.main()
