"""Takes the manual's screenshots from the built application and plug-in, run
as a user runs them: the app on a virtual X display with a JACK server on its
dummy driver, the Windows build under Wine, and the LV2 plug-in in jalv's GTK
host with its presets menu open.

    python3 manual_screenshots.py APP STATE_TOOL WINDOWS_EXE LV2_BUNDLE OUTPUT_DIR

writes OUTPUT_DIR/manual/*.png; scripts/manual runs it on the build into
docs/. Each picture is cut from the screen once it has stayed the same for a
moment, and saved with no metadata, so the same build on the same system
gives the same bytes; but for the order of the presets in jalv's menu."""

import contextlib
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile

from PIL import Image

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
SCREENSHOTS = ("app-linux.png", "app-first-start.png", "audio-settings.png", "device-notice.png",
               "app-windows.png", "host-presets.png")


def load_harness(app, state_tool, windows_exe):
    """The end-to-end tests' harness: it drives the real parts, and takes its
    paths from the environment."""
    os.environ.update(CORVANTIS_APP=app, CORVANTIS_STATE_TOOL=state_tool, CORVANTIS_WINDOWS_EXE=windows_exe)
    sys.path[:0] = [os.path.join(ROOT, "tests", "e2e"), os.path.join(ROOT, "tests", "windows")]
    import harness
    import wine
    return harness, wine


class Screen:
    def __init__(self, harness, display):
        self.display, self.wait_until = display, harness.wait_until
        self.size = harness.SCREEN_WIDTH, harness.SCREEN_HEIGHT

    def grab(self):
        data = subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"], capture_output=True, check=True,
                              env=dict(os.environ, DISPLAY=self.display.name)).stdout
        return Image.frombytes("RGB", self.size, data)

    def steady(self, box):
        """The box's pixels once two grabs a second apart agree."""
        last = None

        def settled():
            nonlocal last
            current, last = last, self.grab().crop(box)
            return current is not None and current.tobytes() == last.tobytes() and current

        return self.wait_until(settled, timeout=60, interval=1.0, what="the screen to stay the same")

    def save(self, box, path):
        image = self.steady(box)
        with io.BytesIO() as out:
            image.save(out, "PNG", optimize=True)
            data = out.getvalue()
        with open(path, "wb") as f:
            f.write(data)


def window_box(display, wid):
    x, y, w, h = display.geometry(wid)
    return x, y, x + w, y + h


@contextlib.contextmanager
def running_app(harness, display, jack, settings):
    """The Linux app in a home of its own with the given settings; closed by
    its close button at the end, as a user closes it."""
    with tempfile.TemporaryDirectory(prefix="corvantis-manual-") as home:
        harness.write_settings(home, settings)
        app = harness.App(home, display, jack)
        try:
            yield app
            if app.press_close_button() != 0:
                raise RuntimeError("the app did not quit cleanly:\n" + app.output())
        finally:
            app.kill()


def linux_app(harness, folder):
    """The app with its input on, and the notice when the JACK server goes
    away; then as it first starts, the input muted, and its audio settings."""
    display = harness.Display()
    try:
        jack = harness.JackServer()
        try:
            screen = Screen(harness, display)
            setup = harness.jack_device_setup(jack.rate, jack.period)
            with running_app(harness, display, jack, {"audioSetup": setup, "shouldMuteInput": "0"}) as app:
                screen.save(window_box(display, app.window), os.path.join(folder, "app-linux.png"))
                height = app.geometry()[3]
                jack.stop()
                harness.wait_until(lambda: app.geometry()[3] == height + 30, what="the device notice")
                screen.save(window_box(display, app.window), os.path.join(folder, "device-notice.png"))
                jack.start()
                harness.wait_until(lambda: app.geometry()[3] == height, timeout=30, what="the device back")
            with running_app(harness, display, jack, {"audioSetup": setup}) as app:
                screen.save(window_box(display, app.window), os.path.join(folder, "app-first-start.png"))
                app.choose_from_options(1)
                dialog = display.wait_for_window("Audio/MIDI Settings")
                display.run("xdotool", "mousemove", "0", "0")
                screen.save(window_box(display, dialog), os.path.join(folder, "audio-settings.png"))
                display.key("Escape")
                display.wait_for_no_window("Audio/MIDI Settings")
        finally:
            jack.stop()
    finally:
        display.stop()


class Holder:
    """What wine.start_wine keeps: the display, the prefix and their clean-ups."""

    def __init__(self):
        self.cleanups = []

    def addClassCleanup(self, function, *args, **kwargs):
        self.cleanups.append((function, args, kwargs))

    def clean_up(self):
        for function, args, kwargs in reversed(self.cleanups):
            function(*args, **kwargs)


def windows_app(harness, wine, folder):
    """The Windows build under Wine at its first start, framed by Wine as
    Windows frames it; the prefix has no sound device."""
    holder = Holder()
    try:
        wine.start_wine(holder, "wine-prefix-manual", unmanaged=True)
        holder.addClassCleanup(shutil.rmtree, holder.prefix, ignore_errors=True)
        with tempfile.TemporaryDirectory(prefix="corvantis-manual-") as logs:
            app = wine.WineApp(holder.env, holder.display, os.path.join(logs, "app.log"))
            try:
                Screen(harness, holder.display).save(window_box(holder.display, app.window),
                                                     os.path.join(folder, "app-windows.png"))
            finally:
                app.kill()
    finally:
        holder.clean_up()


def host_presets(harness, bundle, folder):
    """jalv's GTK host with the plug-in's editor and its presets menu open."""
    with open(os.path.join(bundle, "manifest.ttl"), encoding="utf-8") as f:
        uri = re.search(r"^<([^>]+)>\n\ta lv2:Plugin", f.read(), re.M).group(1)
    display = harness.Display()
    try:
        jack = harness.JackServer()
        try:
            with tempfile.TemporaryDirectory(prefix="corvantis-manual-") as home:
                env = dict(jack.env, DISPLAY=display.name, HOME=home, LV2_PATH=os.path.dirname(bundle),
                           NO_AT_BRIDGE="1")
                host = subprocess.Popen(["jalv.gtk3", uri], env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                try:
                    display.wait_for_window("Corvantis", timeout=30)
                    screen = Screen(harness, display)
                    before = screen.steady((0, 0, *screen.size)).tobytes()
                    # The menu bar's second entry, "Presets", at the top left;
                    # the pointer then out of the way. jalv orders the presets
                    # differently from one run to the next.
                    display.click(70, 12)
                    display.run("xdotool", "mousemove", "1000", "700")
                    harness.wait_until(lambda: screen.grab().tobytes() != before, what="the presets menu")
                    screen.save(screen.grab().getbbox(), os.path.join(folder, "host-presets.png"))
                finally:
                    harness.stop_process(host)
        finally:
            jack.stop()
    finally:
        display.stop()


def main(app, state_tool, windows_exe, bundle, output):
    folder = os.path.join(output, "manual")
    os.makedirs(folder, exist_ok=True)
    harness, wine = load_harness(app, state_tool, windows_exe)
    linux_app(harness, folder)
    windows_app(harness, wine, folder)
    host_presets(harness, bundle, folder)
    missing = [name for name in SCREENSHOTS if not os.path.isfile(os.path.join(folder, name))]
    if missing:
        sys.exit("screenshots not taken: " + ", ".join(missing))


if __name__ == "__main__":
    if len(sys.argv) != 6:
        sys.exit("usage: manual_screenshots.py APP STATE_TOOL WINDOWS_EXE LV2_BUNDLE OUTPUT_DIR")
    main(*sys.argv[1:])
