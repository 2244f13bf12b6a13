"""The Windows executable and VST3 module: their metadata as Windows reads it;
under Wine on a virtual display, a first start of the app (no sound card
there, so no audio), the VST3 in a small host of the framework's hosting,
rendering the processor's output bit for bit and trading states with the
Linux bundle, the CLAP in our small CLAP host (its output, its events on
their frame and its factory presets), and the app's window as a
person uses it, a factory preset from the zip included, and both plug-ins'
editors."""

import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "render"))

import numpy as np  # noqa: E402
import pefile  # noqa: E402

from audiofiles import framework_integers, read_wav, write_wav  # noqa: E402
from harness import ARTEFACTS, CLAP_BLOCK, CLAP_EVENT_CASES, CLAP_EVENT_FRAMES, EDITOR_ROWS, PARAMETER_SETS, \
    SCREEN_HEIGHT, SCREEN_WIDTH, clap_blocks_cut_at, clap_event_options, factory_presets, juce_base64_decode, \
    make_blob, test_signal, value_box, wait_until  # noqa: E402
from wine import EXE, WINDOWS_DIR, WINE, WineApp, render_under_wine, set_up_prefix, start_wine, wine_path  # noqa: E402

# The framework's Windows host takes a VST3 by its module file, not its folder.
VST3_MODULE = os.path.join(os.path.dirname(WINDOWS_DIR), "VST3", "Corvantis.vst3", "Contents", "x86_64-win",
                           "Corvantis.vst3")
RENDER_EXE = os.path.join(WINDOWS_DIR, "corvantis-render.exe")
WINDOWS_CLAP = os.path.join(os.path.dirname(WINDOWS_DIR), "CLAP", "Corvantis.clap")
LINUX_VST3 = os.environ["CORVANTIS_VST3_BUNDLE"]
LINUX_VST3_HOST = os.environ["CORVANTIS_VST3_HOST"]
SYSTEM_DLLS = {"advapi32.dll", "comdlg32.dll", "dxgi.dll", "gdi32.dll", "imm32.dll", "kernel32.dll", "msvcrt.dll",
               "ole32.dll", "oleaut32.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "version.dll",
               "wininet.dll", "winmm.dll", "ws2_32.dll", "wsock32.dll", "uuid.dll", "rpcrt4.dll", "dsound.dll",
               "winspool.drv", "comctl32.dll"}


def version(ms, ls):
    return ms >> 16, ms & 0xffff, ls >> 16, ls & 0xffff


def open_editor(test, host_exe, plugin, title, *options):
    """One of our Windows hosts with the plug-in's editor open in its window;
    the host, and the window once it shows."""
    host = subprocess.Popen([WINE, os.path.join(WINDOWS_DIR, host_exe), "editor", wine_path(plugin), *options],
                            env=test.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True)
    test.addCleanup(lambda: host.poll() is None and host.kill())
    return host, test.display.wait_for_window(title, timeout=60, process=host)


class BinaryChecks:
    """What Windows reads of any binary we ship."""

    path = None

    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(cls.path)

    def test_version_record(self):
        fixed = self.pe.VS_FIXEDFILEINFO[0]
        self.assertEqual(version(fixed.FileVersionMS, fixed.FileVersionLS), (1, 0, 0, 0))
        self.assertEqual(version(fixed.ProductVersionMS, fixed.ProductVersionLS), (1, 0, 0, 0))

        tables = [table for info in self.pe.FileInfo for entry in info if hasattr(entry, "StringTable")
                  for table in entry.StringTable]
        self.assertEqual(len(tables), 1)
        self.assertEqual(tables[0].LangID, b"040904E4")
        self.assertEqual({k.decode(): v.decode() for k, v in tables[0].entries.items()}, {
            "CompanyName": "Tessel Studios", "FileDescription": "Corvantis", "FileVersion": "1.0.0",
            "ProductName": "Corvantis", "ProductVersion": "1.0.0"})

    def test_64_bit_importing_only_system_dlls(self):
        self.assertEqual(self.pe.FILE_HEADER.Machine, pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"])
        imports = {entry.dll.decode().lower() for entry in self.pe.DIRECTORY_ENTRY_IMPORT}
        self.assertLessEqual(imports, SYSTEM_DLLS)


class ExecutableMetadata(BinaryChecks, unittest.TestCase):
    path = EXE

    def test_manifest_and_no_icon(self):
        types = {entry.id: entry for entry in self.pe.DIRECTORY_ENTRY_RESOURCE.entries}
        self.assertEqual(set(types), {pefile.RESOURCE_TYPE["RT_VERSION"], pefile.RESOURCE_TYPE["RT_MANIFEST"]})

        manifest_entry = types[pefile.RESOURCE_TYPE["RT_MANIFEST"]].directory.entries[0].directory.entries[0]
        data = self.pe.get_data(manifest_entry.data.struct.OffsetToData, manifest_entry.data.struct.Size).decode()
        self.assertIn('requestedExecutionLevel level="asInvoker"', data)
        self.assertIn('name="Microsoft.Windows.Common-Controls" version="6.0.0.0"', data)

    def test_gui_program_exporting_nothing(self):
        self.assertEqual(self.pe.OPTIONAL_HEADER.Subsystem, pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"])
        self.assertFalse(self.pe.is_dll())
        self.assertFalse(hasattr(self.pe, "DIRECTORY_ENTRY_EXPORT"))


class RendererMetadata(BinaryChecks, unittest.TestCase):
    path = RENDER_EXE

    def test_console_program_exporting_nothing(self):
        self.assertEqual(self.pe.OPTIONAL_HEADER.Subsystem, pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_CUI"])
        self.assertFalse(self.pe.is_dll())
        self.assertFalse(hasattr(self.pe, "DIRECTORY_ENTRY_EXPORT"))


class Vst3Metadata(BinaryChecks, unittest.TestCase):
    path = VST3_MODULE

    def test_version_record_and_no_icon(self):
        types = {entry.id for entry in self.pe.DIRECTORY_ENTRY_RESOURCE.entries}
        self.assertEqual(types, {pefile.RESOURCE_TYPE["RT_VERSION"]})

    def test_dll_exporting_the_module_entry_points_only(self):
        self.assertTrue(self.pe.is_dll())
        exports = {symbol.name.decode() for symbol in self.pe.DIRECTORY_ENTRY_EXPORT.symbols}
        self.assertEqual(exports, {"GetPluginFactory", "InitDll", "ExitDll"})


class UnderWine(unittest.TestCase):
    """One fresh Wine prefix inside the build tree for the class."""

    @classmethod
    def setUpClass(cls):
        start_wine(cls, "wine-prefix")

    def test_device_types(self):
        helper = os.path.join(os.path.dirname(EXE), "corvantis_device_types.exe")
        result = subprocess.run([WINE, helper], env=self.env, capture_output=True, text=True, timeout=120)
        self.assertEqual(result.stdout.split("\n")[:-1], ["Windows Audio", "Windows Audio (Exclusive Mode)",
                                                        "Windows Audio (Low Latency Mode)", "DirectSound"])

    def test_first_start_and_close(self):
        app = subprocess.Popen([WINE, EXE], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            # The first window in a fresh prefix: with the machine busy
            # building beside the tests, Wine showed none within 30 s.
            window = self.display.wait_for_window("Corvantis", timeout=90, process=app)
            x, y, w, _ = self.display.drawn(window)
            self.display.screenshot("windows-first-start")
            self.display.click(x + w - 20, y + 16)
            self.assertEqual(app.wait(60), 0)
        finally:
            if app.poll() is None:
                app.kill()

        appdata = os.path.join(self.prefix, "drive_c", "users", os.environ.get("USER", "root"), "AppData", "Roaming")
        settings_home = os.path.join(appdata, "Corvantis")
        wait_until(lambda: os.path.exists(os.path.join(settings_home, "Corvantis.settings")), timeout=10,
                   what="the settings file")
        settings = read_settings_file(os.path.join(settings_home, "Corvantis.settings"))
        self.assertEqual(juce_base64_decode(settings["filterState"]), make_blob())
        for key in ("windowX", "windowY", "shouldMuteInput"):
            self.assertIn(key, settings)

    def host(self, *args, windows=True):
        """The small VST3 host, the Windows one under Wine or the Linux one."""
        if windows:
            command = [WINE, os.path.join(WINDOWS_DIR, "corvantis_vst3_host.exe")] + [wine_path(a) for a in args]
            env = self.env
        else:
            command, env = [LINUX_VST3_HOST] + list(args), None
        result = subprocess.run(command, env=env, capture_output=True, text=True, timeout=300)
        self.assertEqual(result.returncode, 0, result.stderr[-2000:])
        return result.stdout

    def test_vst3_parameters_as_a_windows_host_reads_them(self):
        rows = [line.split("\t") for line in self.host("parameters", VST3_MODULE).splitlines()]
        linux = self.host("parameters", LINUX_VST3, windows=False)
        self.assertEqual(rows, [line.split("\t") for line in linux.splitlines()])
        self.assertEqual([(r[0], r[1], r[3], r[4], r[5]) for r in rows], [
            ("Input", " dB", "0.0", "-24.0", "24.0"), ("Low EQ", " dB", "0.0", "-18.0", "18.0"),
            ("Mid EQ", " dB", "0.0", "-18.0", "18.0"), ("High EQ", " dB", "0.0", "-18.0", "18.0"),
            ("Field Drive", " %", "6.0", "0.0", "100.0"), ("Spatial Width", " %", "100.0", "0.0", "200.0"),
            ("Wet Mix", " %", "100.0", "0.0", "100.0"), ("Output", " dB", "0.0", "-24.0", "12.0")])

    def assertRendersTheWindowsProcessor(self, render):
        """render(blob, signal, out) renders the signal file at 48 kHz with the
        state in blob into out; at every parameter set, that output must be
        the Windows build's own offline render, bit for bit."""
        signal = np.concatenate([test_signal(24000), np.zeros((2, 4096), np.float32)], axis=1)
        with tempfile.TemporaryDirectory() as folder:
            signal_path, rendered = os.path.join(folder, "in"), os.path.join(folder, "out")
            signal.tofile(signal_path)

            for index, values in enumerate(PARAMETER_SETS):
                with self.subTest(values=values):
                    state, blob = make_blob(**values), os.path.join(folder, f"blob-{index}")
                    with open(blob, "wb") as f:
                        f.write(state)
                    render(blob, signal_path, rendered)

                    expected = render_under_wine(self.env, state, signal, 48000, folder).ravel()
                    output = np.fromfile(rendered, np.float32)
                    self.assertEqual(output.size, signal.size)
                    different = np.flatnonzero(output != expected)
                    self.assertEqual(different.size, 0, f"{different.size} samples differ, the first at "
                                                        f"{different[0] if different.size else None}")

    def test_vst3_renders_the_windows_processor_bit_for_bit(self):
        self.assertRendersTheWindowsProcessor(
            lambda blob, signal, out: self.host("render", VST3_MODULE, blob, "48000", signal, out, "1,64,480,4096,7"))

    def test_vst3_states_restore_across_platforms(self):
        with tempfile.TemporaryDirectory() as folder:
            for index, values in enumerate(PARAMETER_SETS[1:]):
                with self.subTest(values=values):
                    blob = os.path.join(folder, f"blob-{index}")
                    with open(blob, "wb") as f:
                        f.write(make_blob(**values))
                    from_windows = os.path.join(folder, f"windows-{index}")
                    from_linux = os.path.join(folder, f"linux-{index}")

                    windows_values = self.host("state", VST3_MODULE, blob, from_windows)
                    linux_values = self.host("state", LINUX_VST3, blob, from_linux, windows=False)
                    self.assertEqual(windows_values, linux_values)
                    self.assertIn(f"Field Drive\t{values['drive']:.1f}", windows_values)

                    # Each platform's saved state, into the other platform's bundle.
                    back = self.host("state", LINUX_VST3, from_windows, from_windows + "-back", windows=False)
                    self.assertEqual(back, windows_values)
                    self.assertEqual(self.host("state", VST3_MODULE, from_linux, from_linux + "-back"), linux_values)

    def test_clap_renders_the_windows_processor_bit_for_bit(self):
        # The module exports its entry alone.
        pe = pefile.PE(WINDOWS_CLAP)
        self.assertEqual([e.name for e in pe.DIRECTORY_ENTRY_EXPORT.symbols], [b"clap_entry"])

        def render(blob, signal, out):
            result = subprocess.run([WINE, os.path.join(WINDOWS_DIR, "corvantis_clap_host.exe"), "render",
                                     wine_path(WINDOWS_CLAP), "48000", wine_path(signal), wine_path(out),
                                     "--state", wine_path(blob), "1", "64", "480", "4096", "7"],
                                    env=self.env, capture_output=True, text=True, timeout=300)
            self.assertEqual(result.returncode, 0, result.stderr[-2000:])

        self.assertRendersTheWindowsProcessor(render)


    def clap_host(self, *args):
        """Our small CLAP host, the Windows one, under Wine."""
        command = [WINE, os.path.join(WINDOWS_DIR, "corvantis_clap_host.exe")] + list(args)
        result = subprocess.run(command, env=self.env, capture_output=True, text=True, timeout=300)
        self.assertEqual(result.returncode, 0, result.stderr[-2000:])
        return result.stdout

    def test_clap_events_land_on_their_frame(self):
        # Each case's events on their frames give what a host that cuts its
        # blocks there gives, with each event at its block's first frame.
        signal = test_signal(CLAP_EVENT_FRAMES)
        with tempfile.TemporaryDirectory() as folder:
            paths = {name: os.path.join(folder, name) for name in ("in", "state", "at-frame", "cut", "unchanged")}
            signal.tofile(paths["in"])
            with open(paths["state"], "wb") as f:
                f.write(make_blob(**PARAMETER_SETS[1]))

            def render(out, options, blocks):
                self.clap_host("render", wine_path(WINDOWS_CLAP), "48000", wine_path(paths["in"]), wine_path(paths[out]),
                               "--state", wine_path(paths["state"]), *options, *blocks)
                return np.fromfile(paths[out], np.float32).reshape(2, -1)

            unchanged = render("unchanged", [], [str(CLAP_BLOCK)])
            for what, events, changes in CLAP_EVENT_CASES:
                with self.subTest(what):
                    at_frame = render("at-frame", clap_event_options(events), [str(CLAP_BLOCK)])
                    sizes, cut_events = clap_blocks_cut_at(changes, CLAP_EVENT_FRAMES)
                    cut = render("cut", cut_events, sizes)
                    different = np.flatnonzero((at_frame != cut).any(axis=0))
                    self.assertEqual(different.size, 0, f"{different.size} frames differ, the first at "
                                                        f"{different[0] if different.size else None}")
                    first = min(changes)
                    self.assertTrue((at_frame[:, first] != unchanged[:, first]).any())

    def test_clap_lists_and_loads_the_factory_presets(self):
        presets = factory_presets()
        listed = [line.split("\t")[1:3] for line in self.clap_host("presets", wine_path(WINDOWS_CLAP)).splitlines()
                  if line.startswith("preset\t")]
        self.assertEqual(listed, [[name, name] for name, _, _ in presets])

        with tempfile.TemporaryDirectory() as folder:
            saved = os.path.join(folder, "saved")
            for name, values, _ in presets:
                with self.subTest(name):
                    output = self.clap_host("load-preset", wine_path(WINDOWS_CLAP), "1", "-", name, "--save",
                                            wine_path(saved)).splitlines()
                    self.assertIn(f"loaded\t1\t-\t{name}", output)
                    self.assertIn("from_location\tyes", output)
                    # The app's state file of the preset, byte for byte.
                    with open(saved, "rb") as f:
                        self.assertEqual(f.read(), make_blob(**values))

    def test_renderer_renders_the_windows_processor_bit_for_bit(self):
        def render(blob, signal, out):
            frames = np.fromfile(signal, np.float32).reshape(2, -1)
            write_wav(signal + ".wav", frames.T, 48000, float_format=True)
            result = subprocess.run([WINE, RENDER_EXE, "--state", wine_path(blob), "--force", wine_path(signal + ".wav"),
                                     wine_path(out + ".wav")], env=self.env, capture_output=True, text=True, timeout=300)
            self.assertEqual(result.returncode, 0, result.stderr[-2000:])
            rate, bits, is_float, samples = read_wav(out + ".wav")
            self.assertEqual((rate, bits, is_float), (48000, 32, True))
            samples.T.astype(np.float32).tofile(out)

            # The same through the Windows build's libFLAC, at 24 bits: the
            # framework's conversion of that float output.
            result = subprocess.run([WINE, RENDER_EXE, "--state", wine_path(blob), "--bits", "24", "--force",
                                     wine_path(signal + ".wav"), wine_path(out + ".flac")],
                                    env=self.env, capture_output=True, text=True, timeout=300)
            self.assertEqual(result.returncode, 0, result.stderr[-2000:])
            subprocess.run(["flac", "--silent", "--decode", "--force", "-o", out + "-flac.wav", out + ".flac"], check=True)
            np.testing.assert_array_equal(read_wav(out + "-flac.wav")[3], framework_integers(samples, 24))

        self.assertRendersTheWindowsProcessor(render)

    def test_renderer_errors_under_wine(self):
        with tempfile.TemporaryDirectory() as folder:
            text = os.path.join(folder, "notes.wav")
            with open(text, "w") as f:
                f.write("not audio\n" * 20)
            result = subprocess.run([WINE, RENDER_EXE, wine_path(text), wine_path(os.path.join(folder, "out.wav"))],
                                    env=self.env, capture_output=True, text=True, timeout=120)
            self.assertEqual(result.returncode, 1)
            self.assertIn("not audio", result.stderr)
            self.assertEqual(os.listdir(folder), ["notes.wav"])

    def test_renderer_keeps_its_input_and_leaves_nothing_on_ctrl_c_under_wine(self):
        with tempfile.TemporaryDirectory() as folder:
            long = os.path.join(folder, "long.wav")
            write_wav(long, np.tile(framework_integers(test_signal(44100).T, 16), (600, 1)), 44100, bits=16)
            with open(long, "rb") as f:
                before = f.read()

            # A hard link to the input is the input, --force or not.
            link = os.path.join(folder, "link.wav")
            os.link(long, link)
            result = subprocess.run([WINE, RENDER_EXE, "--force", wine_path(long), wine_path(link)], env=self.env,
                                    capture_output=True, text=True, timeout=120)
            self.assertEqual(result.returncode, 1, result.stderr)
            self.assertIn("link.wav: is the input", result.stderr)
            with open(long, "rb") as f:
                self.assertEqual(f.read(), before)

            # Wine turns SIGINT into the console's Ctrl+C; the temporary file
            # goes while the render still writes it.
            out = os.path.join(folder, "out")
            os.mkdir(out)
            process = subprocess.Popen([WINE, RENDER_EXE, "--quiet", wine_path(long), wine_path(os.path.join(out, "out.wav"))],
                                       env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.addCleanup(lambda: process.poll() is None and process.kill())
            written = lambda: [os.path.getsize(os.path.join(out, n)) for n in os.listdir(out)] or [0]
            wait_until(lambda: written()[0] > 0, timeout=60, interval=0.01, what="the render to write")
            process.send_signal(signal.SIGINT)
            process.wait(60)
            self.assertEqual(os.listdir(out), [])


class WindowsGui(unittest.TestCase):
    """The Windows app's window as a person uses it, in a fresh prefix of its
    own; each test starts as a first start, with no settings file."""

    @classmethod
    def setUpClass(cls):
        start_wine(cls, "wine-prefix-gui", unmanaged=True)
        cls.drive_c = os.path.join(cls.prefix, "drive_c")
        cls.user_folder = os.path.join(cls.drive_c, "users", os.environ.get("USER", "root"))
        cls.settings_file = os.path.join(cls.user_folder, "AppData", "Roaming", "Corvantis", "Corvantis.settings")

    def setUp(self):
        if os.path.exists(self.settings_file):
            os.remove(self.settings_file)

    def start_app(self, exe=EXE, env=None):
        os.makedirs(ARTEFACTS, exist_ok=True)
        app = WineApp(env or self.env, self.display, os.path.join(ARTEFACTS, f"windows-gui-{self._testMethodName}.log"),
                      exe)
        self.addCleanup(app.kill)
        return app

    def stored_parameter(self, name):
        blob = juce_base64_decode(read_settings_file(self.settings_file)["filterState"])
        return float(re.search(rb'id="%s" value="([^"]+)"' % name.encode(), blob).group(1))

    # --- the window ------------------------------------------------------------

    # The window's height with no bar above the editor; each bar adds 30
    # pixels. The prefix has no sound device, so the device notice shows
    # throughout, and the input-mute bar below it until the input is unmuted.
    BARE_HEIGHT = 374

    def value_box(self, app, name):
        """A row's value box, on screen, below the title bar and the bars."""
        geometry = app.geometry()
        return value_box(geometry, name, (geometry[3] - self.BARE_HEIGHT) // 30)

    def assertBars(self, app, *texts):
        """The bars above the editor, read off the screen from the top."""
        x, y, w, h = app.geometry()
        self.assertEqual(h, self.BARE_HEIGHT + 30 * len(texts))
        for index, text in enumerate(texts):
            bar = self.display.pixel(x + 10, y + 44 + 30 * index)
            self.assertTrue(all(c >= m for c, m in zip(bar, (230, 230, 180))), f"bar colour {bar}")
            # Dark text on light yellow already: the second negation undoes the first.
            region = (x + 8, y + 32 + 30 * index, w - 90, 24)
            line = " ".join(self.display.ocr(region, ["-negate", "-resize", "300%"], "7"))
            self.assertTrue(line.startswith(text), line)

    def wait_for_pixels(self, region, expected, what):
        wait_until(lambda: self.display.settled(region) == expected, timeout=30, interval=0.2, what=what)

    def read_text(self, region):
        """The lines of text in a region of the screen as tesseract reads them:
        light text on the dark theme, negated and enlarged for it."""
        return self.display.ocr(region, ["-resize", "300%"], "6")

    def read_value(self, app, name):
        return self.display.read_value(self.value_box(app, name))


    def drag_value(self, app, name, pixels=60):
        """Drags a row's slider of the app from the middle of its track."""
        return self.display.drag_slider(app.geometry()[0] + 220, self.value_box(app, name), pixels)

    # --- the journeys ----------------------------------------------------------

    def test_first_start_shows_the_window_centred_with_its_defaults(self):
        app = self.start_app()
        x, y, w, h = app.geometry()
        boxes = [self.display.shown(self.value_box(app, name)) for name in EDITOR_ROWS]
        self.display.screenshot("windows-gui-first-start")

        # Centred as the framework sized it, before the device notice added
        # its 30 pixels below.
        self.assertLessEqual(abs(x + w // 2 - SCREEN_WIDTH // 2), 4)
        self.assertLessEqual(abs(y + (h - 30) // 2 - SCREEN_HEIGHT // 2), 4)
        self.assertBars(app, "Audio device unavailable: the default device", "Audio input is muted")

        # The eight defaults, as read off the screen; and the same text draws
        # the same pixels.
        self.assertEqual([self.read_value(app, name) for name in EDITOR_ROWS],
                         ["0.0"] * 4 + ["6.0", "100.0", "100.0", "0.0"])
        texts = dict(zip(EDITOR_ROWS, boxes))
        for name in ("low", "mid", "high", "output"):
            self.assertEqual(texts[name], texts["input"], name)
        self.assertEqual(texts["mix"], texts["width"])

        self.assertEqual(app.press_close_button(), 0)
        self.assertEqual(juce_base64_decode(read_settings_file(self.settings_file)["filterState"]), make_blob())

    def assertDragShownAndKept(self, app):
        """Drags "Input" up: the window shows the new value, and closing it
        stores that value."""
        self.drag_value(app, "input")
        self.display.screenshot(f"windows-gui-dragged-{self._testMethodName}")
        shown = self.read_value(app, "input")

        self.assertEqual(app.press_close_button(), 0)
        self.assertGreater(self.stored_parameter("input"), 12.0)
        self.assertEqual(shown, f"{self.stored_parameter('input'):.1f}")

    def test_a_drag_on_a_slider_shows_on_screen_and_is_kept(self):
        self.assertDragShownAndKept(self.start_app())

    def test_without_a_dxgi_factory_the_app_starts_and_shows_a_drag(self):
        # The framework asks DXGI for a factory as the first window opens, to
        # pace its repaints by the display's vblank; with none, it read
        # through a null pointer and the app crashed before its window showed.
        folder = tempfile.mkdtemp(dir=WINDOWS_DIR)
        self.addCleanup(shutil.rmtree, folder)
        shutil.copy(EXE, folder)
        shutil.copy(os.path.join(WINDOWS_DIR, "failing-dxgi", "dxgi.dll"), folder)
        self.assertDragShownAndKept(self.start_app(os.path.join(folder, os.path.basename(EXE)),
                                                   dict(self.env, WINEDLLOVERRIDES="dxgi=n")))

    def test_options_menu_and_a_restart(self):
        app = self.start_app()
        default_db = self.display.shown(self.value_box(app, "output"))
        dragged = self.drag_value(app, "input")

        # Saved through Windows' own file dialog; a value changed; the file
        # loaded back.
        saved = os.path.join(self.user_folder, "dragged.corvantis")
        saved_name = "C:\\" + os.path.relpath(saved, self.drive_c).replace("/", "\\")
        app.choose_from_options(2)
        app.choose_file("Save current state", saved_name)
        wait_until(lambda: os.path.exists(saved) and os.path.getsize(saved) > 0, what="the saved state file")
        self.drag_value(app, "output")
        app.choose_from_options(3)
        app.choose_file("Load a saved state", saved_name)
        self.wait_for_pixels(self.value_box(app, "output"), default_db, "the loaded output value")
        self.assertEqual(self.display.shown(self.value_box(app, "input")), dragged)

        # Reset to the defaults, then the file once more.
        app.choose_from_options(4)
        self.wait_for_pixels(self.value_box(app, "input"), default_db, "the default input value")
        app.choose_from_options(3)
        app.choose_file("Load a saved state", saved_name)
        self.wait_for_pixels(self.value_box(app, "input"), dragged, "the loaded input value")

        # The audio settings: the device types Windows offers, and unticking
        # the input mute hides the bar.
        x, y, w, muted_height = app.geometry()
        app.choose_from_options(1)
        dialog = self.display.wait_for_window("Audio/MIDI Settings")
        dx, dy, dw, _ = self.display.drawn(dialog)
        self.display.click(dx + 329, dy + 84)
        types = self.display.geometry(self.display.wait_for_window("menu"))
        wait_until(lambda: len(self.read_text(types)) >= 4, timeout=30, interval=0.5, what="the device types")
        self.assertEqual(self.read_text(types),
                         ["Windows Audio", "Windows Audio (Exclusive Mode)", "Windows Audio (Low Latency Mode)",
                          "DirectSound"])
        self.display.screenshot("windows-gui-device-types")
        self.display.click(dx + 30, dy + 150)
        self.display.wait_for_no_window("menu")
        self.display.click(dx + 187, dy + 45)
        wait_until(lambda: app.geometry()[3] == muted_height - 30, timeout=30, what="the mute bar to go")
        self.assertBars(app, "Audio device unavailable")
        self.display.click(dx + dw - 15, dy + 11)
        self.display.wait_for_no_window("Audio/MIDI Settings", timeout=30)
        self.assertEqual(self.display.shown(self.value_box(app, "input")), dragged)

        # Moved by its title bar, closed, and started again.
        x, y, w, _ = app.geometry()
        self.display.run("xdotool", "mousemove", str(x + w // 2), str(y + 12), "mousedown", "1",
                         "mousemove", str(x + w // 2 - 150), str(y + 12 - 100), "mouseup", "1")
        wait_until(lambda: app.geometry()[:2] != (x, y), timeout=30, interval=0.2, what="the window to move")
        moved = app.geometry()
        self.assertEqual(app.press_close_button(), 0)
        stored = juce_base64_decode(read_settings_file(self.settings_file)["filterState"])
        with open(saved, "rb") as f:
            self.assertEqual(f.read(), stored)
        self.assertGreater(self.stored_parameter("input"), 12.0)

        again = self.start_app()
        self.assertEqual(self.display.shown(self.value_box(again, "input")), dragged)
        self.assertLessEqual(abs(again.geometry()[0] - moved[0]), 4)
        self.assertLessEqual(abs(again.geometry()[1] - moved[1]), 4)
        self.assertEqual(again.geometry()[3], muted_height - 30)
        self.assertEqual(again.press_close_button(), 0)
        self.assertEqual(juce_base64_decode(read_settings_file(self.settings_file)["filterState"]), stored)

    def test_a_factory_preset_from_the_zip_loads_where_the_load_dialog_opens(self):
        # Unpacked as the zip's read-me says: its Presets folder into the
        # public Documents, where the installer puts it too.
        zips = glob.glob(os.path.join(os.path.dirname(WINDOWS_DIR), "Installer", "Corvantis-*-windows-x64.zip"))
        self.assertEqual(len(zips), 1, zips)
        presets = os.path.join(self.drive_c, "users", "Public", "Documents", "Corvantis", "Presets")
        self.addCleanup(shutil.rmtree, os.path.dirname(presets), ignore_errors=True)
        os.makedirs(presets)
        with zipfile.ZipFile(zips[0]) as archive:
            for entry in archive.namelist():
                if entry.split("/")[1] == "Presets":
                    with open(os.path.join(presets, entry.split("/")[-1]), "wb") as f:
                        f.write(archive.read(entry))

        name, values, _ = next(p for p in factory_presets() if p[0] == "Telephone")
        app = self.start_app()
        default_input = self.display.shown(self.value_box(app, "input"))
        app.choose_from_options(3)
        # A bare file name: the dialog opened in the presets' folder.
        app.choose_file("Load a saved state", name + ".corvantis")
        self.display.wait_for_change(self.value_box(app, "low"), default_input, "the preset's values")
        self.display.screenshot("windows-gui-factory-preset")
        wait_until(lambda: [self.read_value(app, row) for row in EDITOR_ROWS]
                   == [f"{values[row]:.1f}" for row in EDITOR_ROWS], timeout=30, interval=1,
                   what=f"the values of {name} on screen")

        self.assertEqual(app.press_close_button(), 0)
        stored = juce_base64_decode(read_settings_file(self.settings_file)["filterState"])
        with open(os.path.join(presets, name + ".corvantis"), "rb") as f:
            self.assertEqual(stored, f.read())
        self.assertEqual(stored, make_blob(**values))

    def test_the_vst3_editor_in_a_host_shows_a_drag(self):
        host, window = open_editor(self, "corvantis_vst3_host.exe", VST3_MODULE, "Corvantis editor")
        x, y, w, _ = self.display.geometry(window)
        # The "Input" row, under the host window's title bar.
        self.display.drag_slider(x + 217, (x + 299, y + 36, 80, 20))
        self.display.screenshot("windows-vst3-editor-dragged")

        self.display.click(x + w - 20, y + 16)
        out, err = host.communicate(timeout=60)
        self.assertEqual(host.returncode, 0, err[-2000:])
        values = dict(line.split("\t") for line in out.splitlines())
        self.assertGreater(float(values["Input"]), 12.0)
        self.assertEqual(values["Output"], "0.0")

    def test_the_clap_editor_in_a_host_shows_a_drag(self):
        host, window = open_editor(self, "corvantis_clap_host.exe", WINDOWS_CLAP, "Corvantis CLAP editor")
        x, y, _, _ = self.display.geometry(window)
        # The "Input" row; the editor fills the host's window.
        box = (x + 298, y + 10, 80, 20)
        self.display.drag_slider(x + 212, box)
        shown = self.display.read_value(box)
        self.display.screenshot("windows-clap-editor-dragged")

        out, err = host.communicate("\n", timeout=60)
        self.assertEqual(host.returncode, 0, err[-2000:])
        # The host heard the gesture, and holds the value the editor shows.
        events = [line.split("\t")[1:] for line in out.splitlines() if line.startswith("event\t")]
        self.assertEqual((events[0], events[-1]), (["gesture-begin", "0"], ["gesture-end", "0"]))
        values = dict(line.split("\t") for line in out.splitlines() if line[0].isdigit())
        self.assertGreater(float(values["0"]), 12.0)
        self.assertEqual(shown, f"{float(values['0']):.1f}")
        self.assertEqual(float(values["7"]), 0.0)

    def test_a_clap_created_on_another_thread_still_shows_the_hosts_changes(self):
        # CLAP allows a host to create a plug-in on any thread. The
        # framework's message window belongs to the thread that starts it,
        # and its timers, which the editor reads values on, go there.
        host, window = open_editor(self, "corvantis_clap_host.exe", WINDOWS_CLAP, "Corvantis CLAP editor",
                                   "--create-on-thread")
        x, y, _, _ = self.display.geometry(window)
        box = (x + 298, y + 10, 80, 20)
        before = self.display.shown(box)
        host.stdin.write("set 0 12\n")
        host.stdin.flush()
        self.display.wait_for_change(box, before, "the host's value in the editor")
        self.assertEqual(self.display.read_value(box), "12.0")
        _, err = host.communicate("\n", timeout=60)
        self.assertEqual(host.returncode, 0, err[-2000:])


class HighDpiGui(unittest.TestCase):
    """The plug-ins' editors on a screen of 144 dpi (150 %), in hosts that are
    per-monitor DPI-aware as DAWs are. CLAP's win32 sizes are physical pixels."""

    @classmethod
    def setUpClass(cls):
        start_wine(cls, "wine-prefix-dpi", unmanaged=True)
        set_up_prefix(cls.env, WINE, "reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t", "REG_DWORD",
                      "/d", "144", "/f")

    def assertFilled(self, x, y, w, h, top):
        """The window's far corner shows the editor's background, as its near
        corner below the top (a title bar's height) does: the editor fills it."""
        self.assertEqual(self.display.pixel(x + w - 6, y + h - 6), self.display.pixel(x + 6, y + top + 6))

    def test_the_clap_editor_comes_up_at_the_screens_or_the_hosts_scale_and_fills_its_window(self):
        # 428 by 340 at 96 dpi. Without a scale from the host, the editor
        # takes its window's; with one, the host's.
        for options, scale in (([], 1.5), (["--scale", "2"], 2.0)):
            with self.subTest(scale=scale):
                host, window = open_editor(self, "corvantis_clap_host.exe", WINDOWS_CLAP, "Corvantis CLAP editor",
                                           *options)
                x, y, w, h = self.display.drawn(window)
                self.display.screenshot(f"windows-clap-editor-at-{scale}")
                self.assertEqual((w, h), (round(428 * scale), round(340 * scale)))
                self.assertFilled(x, y, w, h, 0)

                out, err = host.communicate("\n", timeout=60)
                self.assertEqual(host.returncode, 0, err[-2000:])
                sizes = {line.split("\t")[1]: tuple(map(int, line.split("\t")[2:]))
                         for line in out.splitlines() if line.startswith("size\t")}
                self.assertEqual(sizes, {"window": (w, h), "editor": (w, h)})
                self.assertEqual("scale\ttaken" in out.splitlines(), bool(options))

    def test_the_vst3_editor_comes_up_at_one_and_a_half_times(self):
        host, window = open_editor(self, "corvantis_vst3_host.exe", VST3_MODULE, "Corvantis editor")
        x, y, w, h = self.display.drawn(window)
        self.display.screenshot("windows-vst3-editor-at-1.5")
        # The host's window of 430 by 368 at 96 dpi, with its title bar.
        self.assertEqual((w, h), (645, 552))
        self.assertFilled(x, y, w, h, 45)

        self.display.click(x + w - 30, y + 24)
        _, err = host.communicate(timeout=60)
        self.assertEqual(host.returncode, 0, err[-2000:])


def read_settings_file(path):
    import xml.etree.ElementTree as ET
    return {v.get("name"): v.get("val") for v in ET.parse(path).getroot().findall("VALUE")}


if __name__ == "__main__":
    unittest.main()
