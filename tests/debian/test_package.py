"""The Debian package as a user gets it: lintian, the desktop entry and the
software-centre metadata as shipped, and the package installed into clean
Debian 12 and Debian 13 roots with nothing else. There the app opens its
window, with its text, on the test's display, plays through the test's JACK
server bit for bit, stores its state on SIGTERM and loads a factory preset
from where its load chooser opens; then the plug-ins and their presets are
found where hosts look without being told, and a purge leaves nothing of the
package behind."""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "render"))

import numpy as np  # noqa: E402

from audiofiles import read_wav, write_wav  # noqa: E402
from harness import ARTEFACTS, EDITOR_ROWS, App, Display, JackServer, factory_presets, jack_device_setup, juce_base64_decode, \
    juce_base64_encode, make_blob, read_settings, render_offline, stop_process, test_signal, value_box, wait_until, \
    write_settings  # noqa: E402
from takes import take_until_exact  # noqa: E402
from roots import CleanRoot, isolate  # noqa: E402

DEB = os.environ["CORVANTIS_DEB"]
VERSION = os.environ["CORVANTIS_VERSION"]
LV2_URI = os.environ["CORVANTIS_LV2_URI"]
VST3_HOST = os.environ["CORVANTIS_VST3_HOST"]
CLAP_HOST = os.environ["CORVANTIS_CLAP_HOST"]
SOURCE = os.path.join(os.path.dirname(__file__), "..", "..")

# A page that opens another in a frame and reports which of its images
# loaded: Chromium, headless, prints the page as it is after loading.
IMAGE_CHECK = """<!DOCTYPE html>
<html><body><pre id="result">pending</pre><iframe id="page" width="1200" height="3000"></iframe>
<script>
const frame = document.getElementById("page");
frame.onload = () => {
    const images = Array.from(frame.contentDocument.images);
    document.getElementById("result").textContent = JSON.stringify({
        title: frame.contentDocument.title, images: images.length,
        broken: images.filter(image => !(image.complete && image.naturalWidth > 0)).map(image => image.src)});
};
frame.src = location.hash.substring(1);
</script></body></html>
"""

INPUTS = ("Corvantis:in_1", "Corvantis:in_2")
OUTPUTS = ("Corvantis:out_1", "Corvantis:out_2")


isolate()

def run(*args, **kwargs):
    return subprocess.run(list(args), capture_output=True, text=True, **kwargs)


class PackageFiles(unittest.TestCase):
    def test_version_is_the_plugin_targets(self):
        changelog = run("dpkg-parsechangelog", "-S", "Version", "-l", os.path.join(SOURCE, "debian", "changelog"),
                        check=True).stdout.strip()
        self.assertEqual(changelog, f"{VERSION}-1")
        self.assertEqual(run("dpkg-deb", "-f", DEB, "Version", check=True).stdout.strip(), changelog)

    def test_lintian_finds_no_error_and_no_warning(self):
        result = run("lintian", "--fail-on", "error,warning", "--tag-display-limit", "0", DEB)
        tags = [line for line in result.stdout.splitlines() if re.match(r"^[EW]: ", line)]
        self.assertEqual(tags, [])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_desktop_entry_and_metainfo_as_shipped(self):
        with tempfile.TemporaryDirectory() as folder:
            run("dpkg-deb", "-x", DEB, folder, check=True)
            desktop = os.path.join(folder, "usr/share/applications/com.tesselstudios.Corvantis.desktop")
            result = run("desktop-file-validate", desktop)
            self.assertEqual((result.returncode, result.stdout), (0, ""))
            with open(desktop) as f:
                self.assertIn("\nExec=corvantis\n", f.read())

            result = run("appstreamcli", "validate", "--no-net",
                         os.path.join(folder, "usr/share/metainfo/com.tesselstudios.Corvantis.metainfo.xml"))
            self.assertEqual(result.returncode, 0, result.stdout)


class RootApp(App):
    """The installed app, running in the root, driven as the tests' own build is."""

    def __init__(self, process, display):
        self.home, self.display, self.process = None, display, process
        self.window = display.wait_for_window("Corvantis")


class InACleanRoot(CleanRoot):
    """A clean root of a Debian release (CODENAME) for the class, sharing the
    test's display and JACK server with the host through X's abstract socket
    and /dev/shm."""

    @classmethod
    def setUpClass(cls):
        cls.set_up_root()
        cls.display = Display()
        cls.addClassCleanup(cls.display.stop)
        cls.deb = cls.install_package(DEB)
        # After the install: the server keeps other suites' servers waiting.
        cls.jack = JackServer()
        cls.addClassCleanup(cls.jack.close)

    # ------------------------------------------------------------------------
    def start_app(self, blob):
        """The installed app, as root in the root, with a new settings file
        that holds the blob, the test's JACK server and an unmuted input."""
        home = os.path.join(self.root, "root")
        shutil.rmtree(os.path.join(home, ".config"), ignore_errors=True)
        write_settings(home, {"filterState": juce_base64_encode(blob),
                              "audioSetup": jack_device_setup(self.jack.rate, self.jack.period),
                              "shouldMuteInput": "0"})

        environment = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": "/root", "DISPLAY": self.display.name,
                       "JACK_DEFAULT_SERVER": self.jack.name, "JACK_NO_AUDIO_RESERVATION": "1"}
        app = subprocess.Popen(["chroot", self.root, "corvantis"], env=environment, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        self.addCleanup(stop_process, app)
        return app, home

    def test_1_app_window_text_audio_and_quit(self):
        blob = make_blob(input=4.5, low=-6.3, mid=2.2, high=9.9, drive=37.5, width=160, mix=80, output=-2.5)
        app, home = self.start_app(blob)
        window = self.display.wait_for_window("Corvantis")
        wait_until(lambda: set(INPUTS + OUTPUTS) <= set(self.jack.ports()), timeout=30, what="the app's ports")

        # The labels' column, left of the sliders: text drawn on the plain
        # background, which without fonts is all there is.
        x, y, width, height = self.display.geometry(window)
        labels = np.frombuffer(self.display.region(x + 10, y + 40, width // 4, height - 60), np.uint8)
        self.display.screenshot("package-window")
        _, counts = np.unique(labels.reshape(-1, 3), axis=0, return_counts=True)
        self.assertGreater(counts.sum() - counts.max(), 500, "the label column shows no text")

        signal = test_signal(24000)
        expected = render_offline(blob, signal, self.jack.rate)
        offset, _, reasons = take_until_exact(self.jack, signal, INPUTS, OUTPUTS, expected, takes=5)
        self.assertIsNotNone(offset, reasons)

        app.terminate()
        self.assertEqual(app.wait(30), 0)
        self.assertEqual(juce_base64_decode(read_settings(home)["filterState"]), blob)

    def test_2_a_factory_preset_loads_from_where_the_load_chooser_opens(self):
        name, values, _ = next(p for p in factory_presets() if p[0] == "Telephone")
        with open(os.path.join(self.root, "usr/share/corvantis/presets", name + ".corvantis"), "rb") as f:
            preset = f.read()
        self.assertEqual(preset, make_blob(**values))

        process, home = self.start_app(make_blob())
        app = RootApp(process, self.display)
        app.choose_from_options(3)
        # A bare file name, which the framework's chooser takes from the folder
        # it shows: the one it opened in.
        dialog = self.display.wait_for_window("Load a saved state")
        # With no window manager, the window does not repaint what a closed
        # dialog covered: the dialog goes to a corner clear of the values.
        self.display.run("xdotool", "windowmove", "--sync", dialog, "0", "0")
        x, y, _, _ = self.display.settled_geometry(dialog)
        self.display.click(x + 309, y + 437)
        self.display.key("ctrl+a")
        self.display.type(name + ".corvantis")
        self.display.key("Return")
        self.display.wait_for_no_window("Load a saved state")

        expected = [f"{values[row]:.1f}" for row in EDITOR_ROWS]
        wait_until(lambda: [self.display.read_value(value_box(app.geometry(), row)) for row in EDITOR_ROWS] == expected,
                   timeout=30, interval=1, what=f"the values of {name} on screen")
        self.display.screenshot("package-factory-preset")
        process.terminate()
        self.assertEqual(process.wait(30), 0)
        self.assertEqual(juce_base64_decode(read_settings(home)["filterState"]), preset)

    def test_2b_the_renderer_takes_a_factory_preset_by_name(self):
        name, values, _ = next(p for p in factory_presets() if p[0] == "Telephone")
        signal = test_signal(24000)
        write_wav(os.path.join(self.root, "tmp", "in.wav"), signal.T, 48000, float_format=True)
        self.in_root("corvantis-render", "--preset", name, "/tmp/in.wav", "/tmp/out.wav")
        output = read_wav(os.path.join(self.root, "tmp", "out.wav"))[3]
        np.testing.assert_array_equal(output.T, render_offline(make_blob(**values), signal, 48000))

        # FLAC through the libFLAC linked in, and the manual page.
        self.in_root("corvantis-render", "--preset", name, "--bits", "16", "/tmp/in.wav", "/tmp/out.flac")
        with open(os.path.join(self.root, "tmp", "out.flac"), "rb") as f:
            self.assertEqual(f.read(4), b"fLaC")
        self.assertIn("/usr/share/man/man1/corvantis-render.1.gz", self.package_files())

    def test_2c_the_manual_is_where_the_documentation_is(self):
        manual = os.path.join(SOURCE, "docs", "manual")
        installed = os.path.join(self.root, "usr/share/doc/corvantis")
        with open(manual + ".html", "rb") as f, open(os.path.join(installed, "manual.html"), "rb") as g:
            self.assertEqual(g.read(), f.read())
        self.assertEqual(sorted(os.listdir(os.path.join(installed, "manual"))), sorted(os.listdir(manual)))
        for name in os.listdir(manual):
            with open(os.path.join(manual, name), "rb") as f, open(os.path.join(installed, "manual", name), "rb") as g:
                self.assertEqual(g.read(), f.read(), name)

        # Debian's Chromium opens it from there: every image loads.
        page = "file://" + os.path.join(installed, "manual.html")
        with tempfile.TemporaryDirectory() as folder:
            check = os.path.join(folder, "check.html")
            with open(check, "w") as f:
                f.write(IMAGE_CHECK)
            dom = self.chromium(folder, "--allow-file-access-from-files", "--virtual-time-budget=10000", "--dump-dom",
                                f"file://{check}#{page}")
            result = json.loads(re.search(r'<pre id="result">(.*?)</pre>', dom).group(1))
            self.assertEqual(result["title"], "Corvantis manual")
            self.assertGreaterEqual(result["images"], len(os.listdir(manual)))
            self.assertEqual(result["broken"], [])
            os.makedirs(ARTEFACTS, exist_ok=True)
            self.chromium(folder, "--hide-scrollbars", "--window-size=1000,2600",
                          "--screenshot=" + os.path.join(ARTEFACTS, f"package-manual-{self.CODENAME}.png"), page)
        self.assertTrue(os.path.isfile(os.path.join(ARTEFACTS, f"package-manual-{self.CODENAME}.png")))

    def chromium(self, folder, *args):
        """Headless Chromium with a profile of its own, kept off the network;
        its standard output. Its process group goes when it ends or fails."""
        process = subprocess.Popen(
            ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--user-data-dir=" + os.path.join(folder, "profile"), *args],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, start_new_session=True, cwd=folder)
        def stop():
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.addCleanup(stop)
        output, _ = process.communicate(timeout=120)
        self.assertEqual(process.returncode, 0)
        return output

    def test_3_plugins_and_presets_found_where_hosts_look(self):
        # The tools come only now, after the app has shown that the package
        # brings all it needs.
        self.in_root("apt-get", "install", "-y", "--no-install-recommends", "lilv-utils", timeout=600)
        self.assertIn(LV2_URI, self.in_root("lv2ls").splitlines())
        names = [name for name, _, _ in factory_presets()]
        presets = self.in_root("lv2info", LV2_URI).split("\tPresets:")[1]
        self.assertEqual(sorted(line.strip() for line in presets.splitlines() if line.strip() in names), sorted(names))
        self.assertEqual(sorted(os.listdir(self.root + "/usr/share/vst3/presets/Tessel Studios/Corvantis")),
                         sorted(name + ".vstpreset" for name in names))

        # The framework's VST3 host and our CLAP host, from the build, look
        # where hosts look.
        found = self.in_root(self.copy_tool(VST3_HOST), "find", env={"DISPLAY": self.display.name}).splitlines()
        self.assertEqual(found, [f"/usr/lib/vst3/Corvantis.vst3\tCorvantis\tTessel Studios\t{VERSION}"])
        clap_host = self.copy_tool(CLAP_HOST)
        found = self.in_root(clap_host, "find").splitlines()
        self.assertEqual(found, [f"/usr/lib/clap/Corvantis.clap\tcom.tesselstudios.corvantis\tCorvantis\t"
                                 f"Tessel Studios\t{VERSION}"])
        # The installed CLAP lists the factory presets from inside itself.
        listed = [line.split("\t")[1] for line in self.in_root(clap_host, "presets", "/usr/lib/clap/Corvantis.clap")
                  .splitlines() if line.startswith("preset\t")]
        self.assertEqual(listed, names)

    def copy_tool(self, path):
        """A program of the build, in the root's /tmp, with the packages of
        the libraries it links installed there: its path in the root."""
        packages = set()
        for line in run("ldd", path, check=True).stdout.splitlines():
            match = re.search(r"=> (/\S+)", line)
            if match:
                owner = run("dpkg", "-S", os.path.realpath(match.group(1)))
                if owner.returncode != 0:
                    owner = run("dpkg", "-S", match.group(1))
                packages.add(owner.stdout.split(":")[0])
        self.in_root("apt-get", "install", "-y", "--no-install-recommends", *sorted(packages), timeout=600)
        shutil.copy(path, os.path.join(self.root, "tmp"))
        return "/tmp/" + os.path.basename(path)

    def test_4_purge_leaves_nothing_and_installs_again(self):
        files = self.assert_purge_leaves_nothing()
        self.in_root("apt-get", "install", "-y", "--no-install-recommends", self.deb, timeout=600)
        self.assertEqual(self.package_files(), files)


class InACleanDebian12Root(InACleanRoot, unittest.TestCase):
    CODENAME = "bookworm"


class InACleanDebian13Root(InACleanRoot, unittest.TestCase):
    CODENAME = "trixie"
