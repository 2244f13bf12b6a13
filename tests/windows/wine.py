"""What the Windows tests share: Wine's loader, a fresh prefix on a display of
its own, Windows paths, and the Windows build's own offline render, the
reference for everything under Wine."""

import os
import shutil
import subprocess
import tempfile

import numpy as np

from harness import App, Display

EXE = os.environ["CORVANTIS_WINDOWS_EXE"]
WINDOWS_DIR = os.path.dirname(EXE)
STATE_TOOL_EXE = os.path.join(WINDOWS_DIR, "corvantis_state_tool.exe")
WINE = "/usr/lib/wine/wine64"
# Wine's debug output off, but for its diagnostics: a thread that cannot open
# the display ends its program with status 1, and without them with no word.
QUIET = "-all,err+winediag"


def start_wine(cls, prefix_name, unmanaged=False):
    """Gives a test class a virtual display and a fresh Wine prefix beside the
    executable (cls.display, cls.prefix, cls.env). Each clean-up is registered
    as its process starts: tearDownClass would not run after a failure further
    down.

    No window manager runs on the display. Wine waits two seconds for one each
    time it shows or hides a window that it lets the manager handle (ten
    seconds for a menu choice), and leaves such dialogs without a frame.
    Unmanaged, as winecfg's "Allow the window manager to control the windows"
    unticked, Wine frames them itself, as Windows does."""
    cls.display = Display()
    cls.addClassCleanup(cls.display.stop)
    cls.prefix = os.path.join(WINDOWS_DIR, prefix_name)
    shutil.rmtree(cls.prefix, ignore_errors=True)
    cls.env = dict(os.environ, WINEPREFIX=cls.prefix, WINEDEBUG=QUIET, DISPLAY=cls.display.name)
    cls.addClassCleanup(subprocess.run, ["wineserver", "-k"], env=cls.env, capture_output=True)
    set_up_prefix(cls.env, "wineboot", "-i")
    if unmanaged:
        set_up_prefix(cls.env, WINE, "reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed", "/d", "N", "/f")


def set_up_prefix(env, *command):
    """Runs a step of a prefix's set-up; a failure says what Wine said, its
    own errors included, which the tests' runs otherwise keep quiet."""
    result = subprocess.run(list(command), env=dict(env, WINEDEBUG="fixme-all"), capture_output=True, text=True,
                            errors="replace", timeout=180)
    if result.returncode != 0:
        raise AssertionError(f"{list(command)} failed with {result.returncode}: {result.stdout[-2000:]!r} "
                             f"{result.stderr[-2000:]!r}")


def wine_path(argument):
    """A Unix path as a Windows program under Wine names it (Wine's Z: is /);
    any other argument as it is."""
    return "Z:" + argument.replace("/", "\\") if argument.startswith("/") else argument


def render_under_wine(env, blob, frames, rate, folder=None):
    """The Windows build's offline render of a (2, n) float32 input."""
    with tempfile.TemporaryDirectory(dir=folder) as tmp:
        paths = [os.path.join(tmp, n) for n in ("state", "in", "out")]
        with open(paths[0], "wb") as f:
            f.write(blob)
        frames.astype(np.float32).tofile(paths[1])
        subprocess.run([WINE, STATE_TOOL_EXE, "render", wine_path(paths[0]), str(rate), wine_path(paths[1]),
                        wine_path(paths[2])], env=env, check=True, capture_output=True, timeout=300)
        return np.fromfile(paths[2], dtype=np.float32).reshape(2, -1)


class WineApp(App):
    """The Windows app under Wine, driven as the Linux one is (the framework
    draws the same window on both); the settings live in the prefix."""

    def __init__(self, env, display, log_path, exe=EXE):
        self.home, self.display = None, display
        display.park_pointer()
        self.log = open(log_path, "wb")
        self.process = subprocess.Popen([WINE, exe], env=env, stdout=self.log, stderr=subprocess.STDOUT,
                                        stdin=subprocess.DEVNULL)
        try:
            self.window = display.wait_for_window("Corvantis", timeout=60, process=self.process)
        except BaseException:
            self.kill()
            raise

    def wait(self, timeout=60):
        # Quitting under Wine can take about ten seconds.
        return super().wait(timeout)

    def choose_file(self, dialog, windows_path):
        """Types a path into the "File name" box of Windows' own file dialog
        (Wine's) and accepts it."""
        wid = self.display.wait_for_window(dialog)
        # Painted and steady: Wine lays the dialog out before it draws it.
        x, y, w, h = self.display.drawn(wid)
        self.display.click(x + w - 343, y + h - 41)
        self.display.key("ctrl+a")
        self.display.type(windows_path)
        self.display.screenshot("windows-gui-file-dialog")
        self.display.key("Return")
        self.display.wait_for_no_window(dialog, timeout=30)
