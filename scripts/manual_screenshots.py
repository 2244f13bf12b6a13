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
import os
import re
import shutil
import subprocess
import sys
import tempfile
import types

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


def save(display, region, path):
    """Saves a region (x, y, width, height) of the screen once it is painted
    and steady, as the tests wait for it."""
    _, _, width, height = region
    Image.frombytes("RGB", (width, height), display.shown(region)).save(path, "PNG", optimize=True)


def on_display_with_jack(harness, stack):
    display = harness.Display()
    stack.callback(display.stop)
    jack = harness.JackServer()
    stack.callback(jack.close)
    return display, jack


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
    with contextlib.ExitStack() as stack:
        display, jack = on_display_with_jack(harness, stack)
        setup = harness.jack_device_setup(jack.rate, jack.period)
        with running_app(harness, display, jack, {"audioSetup": setup, "shouldMuteInput": "0"}) as app:
            save(display, app.geometry(), os.path.join(folder, "app-linux.png"))
            height = app.geometry()[3]
            jack.stop()
            harness.wait_until(lambda: app.geometry()[3] == height + 30, what="the device notice")
            save(display, app.geometry(), os.path.join(folder, "device-notice.png"))
            jack.start()
            harness.wait_until(lambda: app.geometry()[3] == height, timeout=30, what="the device back")
        with running_app(harness, display, jack, {"audioSetup": setup}) as app:
            save(display, app.geometry(), os.path.join(folder, "app-first-start.png"))
            app.choose_from_options(1)
            dialog = display.wait_for_window("Audio/MIDI Settings")
            display.run("xdotool", "mousemove", "0", "0")
            save(display, display.geometry(dialog), os.path.join(folder, "audio-settings.png"))
            display.key("Escape")
            display.wait_for_no_window("Audio/MIDI Settings")


def windows_app(harness, wine, folder):
    """The Windows build under Wine at its first start, framed by Wine as
    Windows frames it; the prefix has no sound device."""
    with contextlib.ExitStack() as stack:
        # start_wine keeps the display, the prefix and their clean-ups on
        # what it is given, as on a test class.
        holder = types.SimpleNamespace(addClassCleanup=stack.callback)
        wine.start_wine(holder, "wine-prefix-manual", unmanaged=True)
        stack.callback(shutil.rmtree, holder.prefix, ignore_errors=True)
        logs = stack.enter_context(tempfile.TemporaryDirectory(prefix="corvantis-manual-"))
        app = wine.WineApp(holder.env, holder.display, os.path.join(logs, "app.log"))
        stack.callback(app.kill)
        save(holder.display, app.geometry(), os.path.join(folder, "app-windows.png"))


def host_presets(harness, bundle, folder):
    """jalv's GTK host with the plug-in's editor and its presets menu open."""
    with open(os.path.join(bundle, "manifest.ttl"), encoding="utf-8") as f:
        uri = re.search(r"^<([^>]+)>\n\ta lv2:Plugin", f.read(), re.M).group(1)
    with contextlib.ExitStack() as stack:
        display, jack = on_display_with_jack(harness, stack)
        home = stack.enter_context(tempfile.TemporaryDirectory(prefix="corvantis-manual-"))
        env = dict(jack.env, DISPLAY=display.name, HOME=home, LV2_PATH=os.path.dirname(bundle), NO_AT_BRIDGE="1")
        log = stack.enter_context(open(os.path.join(home, "jalv.log"), "w+b"))
        host = subprocess.Popen(["jalv.gtk3", uri], env=env, stdin=subprocess.DEVNULL, stdout=log,
                                stderr=subprocess.STDOUT)
        stack.callback(harness.stop_process, host)
        try:
            display.wait_for_window("Corvantis", timeout=60, process=host)
        except AssertionError as error:
            log.seek(0)
            raise AssertionError(f"{error}; jalv said: {log.read()[-2000:].decode(errors='replace')}") from None
        screen = (0, 0, harness.SCREEN_WIDTH, harness.SCREEN_HEIGHT)
        before = display.shown(screen)
        # The menu bar's second entry, "Presets", at the top left; the pointer
        # then out of the way. jalv orders the presets differently from one
        # run to the next.
        display.click(70, 12)
        display.run("xdotool", "mousemove", "1000", "700")
        after = display.wait_for_change(screen, before, "the presets menu")
        x0, y0, x1, y1 = Image.frombytes("RGB", screen[2:], after).getbbox()
        save(display, (x0, y0, x1 - x0, y1 - y0), os.path.join(folder, "host-presets.png"))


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
