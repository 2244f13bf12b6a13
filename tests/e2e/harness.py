"""Runs the real Corvantis application for end-to-end tests: a virtual X
display (Xvfb), a JACK server on its dummy driver, xdotool to drive the window
the way a person would, and a JACK client that plays into the app and records
what it plays back."""

import ctypes
import fcntl
import json
import os
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import xml.etree.ElementTree as ET

# The browser suites take the display and PipeWire from here, and run no app.
APP = os.environ.get("CORVANTIS_APP")
STATE_TOOL = os.environ.get("CORVANTIS_STATE_TOOL")
ARTEFACTS = os.environ.get("CORVANTIS_ARTEFACTS", tempfile.gettempdir())

SCREEN_WIDTH, SCREEN_HEIGHT = 1280, 800

# What a program run without a display gets: a name no server answers to.
# With no DISPLAY at all the framework opens ":0.0", which on a machine
# running tests is often some suite's display, and the app then died with an
# X error when that display closed.
NO_DISPLAY = ":corvantis-no-display"

# ---------------------------------------------------------------------------
# The framework's own base-64 text form of a memory block: the byte count, a
# full stop, then six bits a character, least significant bits first.
ALPHABET = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def juce_base64_encode(data: bytes) -> str:
    value = int.from_bytes(data, "little")
    chars = (len(data) * 8 + 5) // 6
    return f"{len(data)}." + "".join(ALPHABET[(value >> (6 * i)) & 63] for i in range(chars))


def juce_base64_decode(text: str) -> bytes:
    size, _, body = text.partition(".")
    value = 0
    for i, c in enumerate(body):
        value |= ALPHABET.index(c) << (6 * i)
    size = int(size)
    return (value & ((1 << (8 * size)) - 1)).to_bytes(size, "little")


def stop_process(process, timeout=10):
    """Ends a process we started: politely, then for sure."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


PR_SET_PDEATHSIG = 1
LIBC = ctypes.CDLL(None, use_errno=True)


def die_with_parent():
    """Runs in a server's child before it starts: the server ends with the test
    process, also when that is killed and its clean-ups never run."""
    LIBC.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def wait_until(predicate, timeout=10.0, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        result = predicate()
        if result:
            return result
        time.sleep(interval)
    raise AssertionError(f"timed out waiting for {what}")


# ---------------------------------------------------------------------------
class Display:
    """A virtual X display of its own."""

    def __init__(self):
        read_end, write_end = os.pipe()
        # What the server says goes to a file, which a failure quotes.
        self.log = tempfile.TemporaryFile()
        # -noreset: by default an X server starts itself over each time its
        # last client leaves, and drops every connection that arrives
        # meanwhile. A test's short-lived clients (xdotool, a screenshot, Wine's
        # set-up) leave it so again and again, and the program that connects
        # next (jalv's GTK, Wine's X11 driver) cannot open the display. Under
        # load the restart takes long enough to meet one.
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{SCREEN_WIDTH}x{SCREEN_HEIGHT}x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=self.log, preexec_fn=die_with_parent)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if not number:
            # The server writes its number once it takes connections.
            self.process.wait()
            raise AssertionError(f"Xvfb did not start: it ended with {self.process.returncode}, saying: "
                                 f"{self.server_said()!r}")
        self.name = ":" + number

    def server_said(self):
        self.log.seek(0)
        return self.log.read()[-2000:].decode(errors="replace")

    def stop(self):
        stop_process(self.process)
        self.log.close()

    def run(self, *args, check=True):
        env = dict(os.environ, DISPLAY=self.name)
        result = subprocess.run(list(args), env=env, capture_output=True, text=True)
        if check and result.returncode != 0:
            raise AssertionError(f"{args} failed: {result.stderr}")
        return result.stdout

    def visible_windows(self):
        """Names of the visible top-level windows, mapped to their ids."""
        ids = self.run("xdotool", "search", "--onlyvisible", "--name", ".*", check=False).split()
        windows = {}
        for wid in ids:
            name = self.run("xdotool", "getwindowname", wid, check=False).strip()
            if name:
                windows[name] = wid
        return windows

    # A window's wait ends as soon as it shows; the bound only decides how
    # long a window that never shows takes to fail. A start in a busy test
    # command (package installs fsyncing beside it) has taken over ten seconds.
    WINDOW_TIMEOUT = 60.0

    def wait_for_window(self, name, timeout=WINDOW_TIMEOUT, process=None):
        """The window's id once it shows; a failure at once if the process that
        is to show it (when given) has ended."""
        def shown():
            if process is not None and process.poll() is not None:
                try:
                    said = process.communicate(timeout=5)[1]
                except subprocess.TimeoutExpired:
                    said = None
                raise AssertionError(f"window '{name}' never showed: its program ended with {process.returncode}"
                                     + (f", saying: {said[-2000:]!r}" if said else ""))
            return self.visible_windows().get(name)

        try:
            return wait_until(shown, timeout, what=f"window '{name}'")
        except AssertionError as error:
            # What was on the screen instead says more than the timeout.
            shot = self.screenshot("missing-window-" + re.sub(r"\W+", "-", name))
            unmapped = self.run("xdotool", "search", "--name", f"^{re.escape(name)}$", check=False).split()
            running = "" if process is None else f"; its program {'still runs' if process.poll() is None else 'ended'}"
            raise AssertionError(f"{error}; visible: {sorted(self.visible_windows())}; unmapped of that name: "
                                 f"{len(unmapped)}{running}; screen: {shot}") from None

    def wait_for_no_window(self, name, timeout=WINDOW_TIMEOUT):
        wait_until(lambda: name not in self.visible_windows(), timeout, what=f"window '{name}' to close")

    def geometry(self, wid):
        out = self.run("xdotool", "getwindowgeometry", "--shell", wid)
        values = dict(line.split("=") for line in out.split())
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def settled_geometry(self, wid):
        """The window's geometry once two reads a moment apart agree."""
        last = None

        def settled():
            nonlocal last
            current, last = last, self.geometry(wid)
            return current == last and last

        return wait_until(settled, timeout=10, interval=0.2, what="the window to stay in place")

    def drawn(self, wid):
        """A window's geometry once it stays in place and its pixels are
        painted and steady."""
        geometry = self.settled_geometry(wid)
        self.shown(geometry)
        return geometry

    def click(self, x, y):
        self.run("xdotool", "mousemove", str(x), str(y), "click", "1")

    def park_pointer(self):
        """The pointer to the screen's top left corner, where no window's
        buttons come up: left where the last test clicked a close button, it
        lit the next window's close button up while that window was being
        compared with how it had looked before."""
        self.run("xdotool", "mousemove", "0", "0")

    def key(self, *keys):
        self.run("xdotool", "key", *keys)

    def type(self, text):
        self.run("xdotool", "type", "--delay", "10", "--", text)

    def screenshot(self, name):
        os.makedirs(ARTEFACTS, exist_ok=True)
        path = os.path.join(ARTEFACTS, name + ".png")
        self.run("import", "-window", "root", path)
        return path

    def region(self, x, y, width, height):
        """The screen's pixels in a rectangle, as raw RGB bytes."""
        return subprocess.run(["import", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}", "-depth", "8",
                               "rgb:-"], env=dict(os.environ, DISPLAY=self.name), capture_output=True,
                              check=True).stdout

    def pixel(self, x, y):
        out = self.run("import", "-window", "root", "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-")
        r, g, b = re.search(r"\((\d+),(\d+),(\d+)", out.splitlines()[1]).groups()
        return int(r), int(g), int(b)

    def settled(self, region):
        """The region's pixels once painted (more than a plain fill) and steady,
        or None."""
        first = self.region(*region)
        if len({first[i:i + 3] for i in range(0, len(first), 3)}) < 3:
            return None
        time.sleep(0.5)
        return first if self.region(*region) == first else None

    def shown(self, region):
        return wait_until(lambda: self.settled(region), timeout=60, interval=0.5, what="a steady window")

    def wait_for_change(self, region, before, what):
        wait_until(lambda: self.region(*region) != before, timeout=30, interval=0.2, what=what)
        return self.shown(region)

    def drag_slider(self, start, box, pixels=60):
        """Drags a slider from x = start, level with its value box, by the given
        pixels (right is up) and waits for the box to change on screen. The
        framework's generic editor draws the values as plain text, which takes
        no typing."""
        before = self.shown(box)
        row = box[1] + box[3] // 2
        self.run("xdotool", "mousemove", str(start), str(row), "mousedown", "1",
                 "mousemove", str(start + pixels), str(row), "mouseup", "1")
        return self.wait_for_change(box, before, "the value box to show the dragged value")

    def ocr(self, region, steps, layout):
        """The lines of text in a region of the screen as tesseract reads them,
        made grey and negated and then put through the given ImageMagick steps;
        layout is tesseract's page segmentation mode."""
        x, y, w, h = region
        with tempfile.TemporaryDirectory() as folder:
            shot, image = os.path.join(folder, "shot.png"), os.path.join(folder, "text.png")
            self.run("import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "+repage", shot)
            subprocess.run(["convert", shot, "-colorspace", "gray", "-negate", *steps, "-bordercolor", "white",
                            "-border", "20", image], check=True, timeout=60)
            result = subprocess.run(["tesseract", image, "-", "--psm", layout], capture_output=True, text=True,
                                    check=True, timeout=60)
        return [line.strip() for line in result.stdout.splitlines() if line.strip()]

    def read_value(self, box):
        """The text of one of the generic editor's value boxes: inside its
        outline, and trimmed to the text, which tesseract needs to read a short
        line."""
        x, y, w, h = box
        lines = self.ocr((x + 4, y + 4, w - 8, h - 8), ["-resize", "400%", "-threshold", "60%", "-trim", "+repage"], "7")
        return lines[0] if len(lines) == 1 else lines


# The generic editor's rows, top to bottom.
EDITOR_ROWS = ("input", "low", "mid", "high", "drive", "width", "mix", "output")


def value_box(window, name, bars=0):
    """Where a row's value box is on screen, in a window at the given geometry
    (the framework draws its own title bar), below any bars above the editor."""
    x, y, _, _ = window
    return x + 302, y + 40 + 30 * bars + 40 * EDITOR_ROWS.index(name), 80, 20


class JackServer:
    """A JACK server on its dummy driver, with a name of its own, and the only
    one of these on the machine until it is closed.

    JACK binds each client's socket at /dev/shm/jack_<client>_<uid>_<n>,
    whatever its server. Two servers' clients of one name (the app's
    "Corvantis", the framework's "JuceJackDummy", jack_lsp's "lsp") took each
    other's sockets as they opened, and a server then could not reach its new
    client ("Cannot connect to client name = lsp"). So a suite's server waits
    for another's (the package's suite runs beside the desktop suites),
    through a lock on /dev/shm itself, which leaves nothing behind and ends
    with the process that holds it."""

    _lock = None
    _holders = 0

    def __init__(self, rate=48000, period=256):
        self.name = f"corvantis-test-{os.getpid()}-{time.monotonic_ns()}"
        self.rate, self.period = rate, period
        self.env = dict(os.environ, JACK_DEFAULT_SERVER=self.name, JACK_NO_AUDIO_RESERVATION="1")
        self.process = None
        self.holding = False
        self.hold_machine()
        try:
            self.start()
        except BaseException:
            self.close()
            raise

    def hold_machine(self):
        # Counted: a second server in the same process does not wait for the first.
        if JackServer._holders == 0:
            lock = os.open("/dev/shm", os.O_RDONLY)
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                print("waiting for another suite's JACK server to close", file=sys.stderr, flush=True)
                fcntl.flock(lock, fcntl.LOCK_EX)
            JackServer._lock = lock
        JackServer._holders += 1
        self.holding = True

    def start(self):
        """Starts the server, or starts it again under the same name."""
        self.process = subprocess.Popen(
            ["jackd", "-n", self.name, "--no-realtime", "-d", "dummy", "-r", str(self.rate), "-p", str(self.period)],
            env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=die_with_parent)
        try:
            wait_until(lambda: "system:playback_1" in self.ports(), what="the JACK server")
        except BaseException:
            self.stop()
            raise

    def is_running(self):
        return self.process.poll() is None

    def app_ports(self):
        """The app's ports: its own JACK device's ("Corvantis:out_1"), or ALSA's
        bridge into JACK's ("Corvantis.P.<pid>.5:out_000") when the default
        ALSA device routes there (with libasound2-plugins installed)."""
        return [p for p in self.ports() if p.startswith("Corvantis")]

    def ports(self):
        # A server busy with other clients' requests may answer late: that
        # reads as no ports yet, and the caller's wait goes on.
        try:
            result = subprocess.run(["jack_lsp"], env=self.env, capture_output=True, text=True, timeout=30)
        except subprocess.TimeoutExpired:
            return []
        return result.stdout.split("\n") if result.returncode == 0 else []

    def stop(self):
        """Stops the server, which can be started again under its name."""
        if self.process is not None:
            stop_process(self.process)

    def close(self):
        """Stops the server for good, and lets another suite's start."""
        self.stop()
        if self.holding:
            self.holding = False
            JackServer._holders -= 1
            if JackServer._holders == 0:
                os.close(JackServer._lock)
                JackServer._lock = None

    def play_and_record(self, signal_frames, inputs, outputs, tail=8192, timeout=30.0, patience=180.0):
        """Plays a (2, n) float32 array into the given input ports and records the
        given output ports for n + tail frames, starting at the same period.
        A take during which the server reported an xrun (a period some client
        missed, so audio was dropped) is not a fair record and is taken again,
        a moment later, for as long as the patience lasts: beside a busy
        neighbour (a package installing, a browser starting) five takes back
        to back all had xruns."""
        deadline, takes = time.monotonic() + patience, 0
        while True:
            recording, xruns = self.take(signal_frames, inputs, outputs, tail, timeout)
            takes += 1
            if xruns == 0:
                return recording
            if time.monotonic() > deadline:
                raise AssertionError(f"every one of {takes} takes in {patience:.0f} s had xruns")
            print(f"take {takes} had {xruns} xruns: taken again in 2 s", file=sys.stderr, flush=True)
            time.sleep(2.0)

    def take(self, signal_frames, inputs, outputs, tail=8192, timeout=30.0):
        """One take: the recording, and the number of xruns reported during it."""
        import jack
        import numpy as np

        total = signal_frames.shape[1] + tail
        recording = np.zeros((2, total), dtype=np.float32)
        state = {"pos": 0, "running": False, "cycles": 0}
        done = threading.Event()

        client = jack.Client("corvantis-tester", servername=self.name, no_start_server=True)
        plays = [client.outports.register(f"play_{i}") for i in (1, 2)]
        records = [client.inports.register(f"record_{i}") for i in (1, 2)]
        xruns = []

        @client.set_xrun_callback
        def xrun(delay):
            if state["running"]:
                xruns.append(delay)

        @client.set_process_callback
        def process(frames):
            state["cycles"] += 1
            pos = state["pos"]
            for ch in range(2):
                out = plays[ch].get_array()
                out.fill(0.0)
                if state["running"]:
                    chunk = signal_frames[ch, pos:pos + frames]
                    out[:len(chunk)] = chunk
                    n = min(frames, total - pos)
                    recording[ch, pos:pos + n] = records[ch].get_array()[:n]
            if state["running"]:
                state["pos"] = pos + frames
                if state["pos"] >= total:
                    state["running"] = False
                    done.set()

        with client:
            for port, target in zip(plays, inputs):
                client.connect(port, target)
            for source, port in zip(outputs, records):
                client.connect(source, port)
            # The connections carry audio from the next cycle on.
            connected = state["cycles"]
            wait_until(lambda: state["cycles"] >= connected + 2, what="a cycle with the ports connected")
            state["running"] = True
            if not done.wait(timeout):
                raise AssertionError("recording did not finish")
        return recording, len(xruns)


# ---------------------------------------------------------------------------
def settings_path(home):
    return os.path.join(home, ".config", "Corvantis.settings")


def read_settings(home):
    """The settings file as {key: text}; an XML value comes back as its element."""
    root = ET.parse(settings_path(home)).getroot()
    values = {}
    for value in root.findall("VALUE"):
        children = list(value)
        values[value.get("name")] = children[0] if children else value.get("val")
    return values


def write_settings(home, values):
    root = ET.Element("PROPERTIES")
    for key, value in values.items():
        element = ET.SubElement(root, "VALUE", name=key)
        if isinstance(value, ET.Element):
            element.append(value)
        else:
            element.set("val", str(value))
    os.makedirs(os.path.dirname(settings_path(home)), exist_ok=True)
    ET.ElementTree(root).write(settings_path(home), encoding="UTF-8", xml_declaration=True)


class PipeWire:
    """A headless PipeWire with its session manager, on a session bus and in a
    runtime folder of their own, with a sink that has no hardware behind it.
    With pipewire-alsa installed, ALSA's default device plays into it; with
    pulse, PulseAudio's clients (Firefox) find it too, through pipewire-pulse."""

    def __init__(self, pulse=False):
        self.commands = ("pipewire", "wireplumber") + (("pipewire-pulse",) if pulse else ())
        self.runtime = tempfile.mkdtemp(prefix="corvantis-pipewire-")
        os.chmod(self.runtime, 0o700)
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime)
        # A session bus that starts nothing on request: with the standard
        # service folders, a browser's call starts desktop portals, dconf and
        # the accessibility bus on it, and the document portal's FUSE mount
        # in the runtime folder outlives the test.
        config = os.path.join(self.runtime, "bus.conf")
        with open(config, "w") as f:
            f.write(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={self.runtime}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
""")
        self.bus = subprocess.Popen(["dbus-daemon", f"--config-file={config}", "--nofork", "--print-address=1"], env=env,
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                    preexec_fn=die_with_parent)
        self.client_env = {"XDG_RUNTIME_DIR": self.runtime,
                           "DBUS_SESSION_BUS_ADDRESS": self.bus.stdout.readline().strip()}
        self.env = dict(env, **self.client_env)
        self.processes = []
        try:
            self.start()
        except BaseException:
            self.close()
            raise

    def start(self):
        """Starts the server and its session manager, or starts them again."""
        self.processes = [subprocess.Popen([command], env=self.env, stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL, preexec_fn=die_with_parent)
                          for command in self.commands]
        wait_until(lambda: self.pw("info", "0", check=False).returncode == 0, what="PipeWire")
        if "pipewire-pulse" in self.commands:
            wait_until(lambda: os.path.exists(os.path.join(self.runtime, "pulse", "native")), what="pipewire-pulse")
        self.pw("create-node", "adapter", "{ factory.name=support.null-audio-sink node.name=corvantis-test-sink "
                "media.class=Audio/Sink object.linger=1 audio.position=[FL FR] }")

    def stop(self):
        for process in self.processes:
            stop_process(process)

    def close(self):
        self.stop()
        stop_process(self.bus)
        self.bus.stdout.close()
        shutil.rmtree(self.runtime, ignore_errors=True)

    def pw(self, *args, check=True):
        return subprocess.run(["pw-cli", *args], env=self.env, capture_output=True, text=True, timeout=30,
                              check=check)

    def streams(self, application):
        """The states of an application's streams by their names ("ALSA
        Playback": "running")."""
        result = subprocess.run(["pw-dump"], env=self.env, capture_output=True, text=True, timeout=30)
        try:
            objects = json.loads(result.stdout)
        except ValueError:
            return {}
        return {o["info"]["props"].get("node.name"): o["info"].get("state") for o in objects
                if o.get("type") == "PipeWire:Interface:Node"
                and o["info"]["props"].get("application.name") == application}


def jack_device_setup(rate=48000, period=256):
    return ET.Element("DEVICESETUP", deviceType="JACK", audioOutputDeviceName="system",
                      audioInputDeviceName="system", audioDeviceRate=f"{rate}.0",
                      audioDeviceBufferSize=str(period))


def make_blob(**values):
    args = [STATE_TOOL, "blob"] + [f"{k}={v}" for k, v in values.items()]
    return subprocess.run(args, check=True, capture_output=True).stdout


def render_offline(blob, frames, rate):
    """The processor's own output for a (2, n) float32 input, rendered offline."""
    import numpy as np

    with tempfile.TemporaryDirectory() as tmp:
        paths = [os.path.join(tmp, n) for n in ("state", "in", "out")]
        with open(paths[0], "wb") as f:
            f.write(blob)
        frames.astype(np.float32).tofile(paths[1])
        subprocess.run([STATE_TOOL, "render", paths[0], str(rate), paths[1], paths[2]], check=True)
        return np.fromfile(paths[2], dtype=np.float32).reshape(2, -1)


# The default values, a set in between, and every range's two extremes.
PARAMETER_SETS = [
    {},
    dict(input=4.5, low=-6.3, mid=2.2, high=9.9, drive=37.5, width=160, mix=80, output=-2.5),
    dict(input=-24, low=-18, mid=18, high=-18, drive=0, width=0, mix=100, output=12),
    dict(input=24, low=18, mid=-18, high=18, drive=100, width=200, mix=0, output=-24),
]


# The CLAP plug-in's parameter ids, in order.
CLAP_IDS = ("input", "low", "mid", "high", "drive", "width", "mix", "output")

# Parameter events in a CLAP host's blocks of CLAP_BLOCK frames, and the
# frames of the signal where they must land: (what, [(block, frame in the
# block, parameter, value)], {frame: {parameter: value}}). The signal is
# CLAP_EVENT_FRAMES long, so that its last block is 152 frames.
CLAP_BLOCK = 512
CLAP_EVENT_FRAMES = 15000
CLAP_EVENT_CASES = [
    ("at a block's first frame", [(4, 0, "output", -6)], {2048: {"output": -6}}),
    ("in the middle of a block", [(4, 300, "drive", 80)], {2348: {"drive": 80}}),
    ("at a block's last frame", [(4, 511, "low", 12)], {2559: {"low": 12}}),
    ("several at one frame, a parameter's last winning",
     [(4, 300, "mid", -9), (4, 300, "width", 40), (4, 300, "mid", 3)], {2348: {"mid": 3, "width": 40}}),
    ("at several frames, in two blocks",
     [(4, 100, "input", -3), (4, 200, "high", -12), (4, 400, "mix", 50), (5, 7, "output", -1)],
     {2148: {"input": -3}, 2248: {"high": -12}, 2448: {"mix": 50}, 2567: {"output": -1}}),
    ("out of order: an earlier frame lands where the block has got to",
     [(4, 300, "output", -6), (4, 100, "drive", 70)], {2348: {"output": -6, "drive": 70}}),
    ("past the block's end: on its last frame", [(4, 600, "output", -6)], {2559: {"output": -6}}),
    ("in the last, short block, and past its end",
     [(29, 100, "output", -12), (29, 400, "width", 0)], {14948: {"output": -12}, 14999: {"width": 0}}),
]


def clap_event_options(events):
    """corvantis_clap_host render's options for the events."""
    return [a for block, time, name, value in events
            for a in ("--event", str(block), str(time), str(CLAP_IDS.index(name)), str(value))]


def clap_blocks_cut_at(changes, frames):
    """The same changes as a host that cuts its blocks of CLAP_BLOCK at their
    frames gives them, each at its block's first frame: the block sizes and
    the events' options."""
    cuts = sorted(set(range(0, frames, CLAP_BLOCK)) | set(changes))
    sizes = [str(b - a) for a, b in zip(cuts, cuts[1:] + [frames])]
    events = [(cuts.index(frame), 0, name, value) for frame, change in changes.items() for name, value in change.items()]
    return sizes, clap_event_options(events)

def files_below(folder):
    """Relative path to bytes, for every file below a folder."""
    result = {}
    for parent, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(parent, name)
            with open(path, "rb") as f:
                result[os.path.relpath(path, folder).replace(os.sep, "/")] = f.read()
    return result


def read_vstpreset(path):
    """The class ID and the chunks by ID of a .vstpreset, read by its chunk list."""
    with open(path, "rb") as f:
        data = f.read()
    magic, version, class_id, list_offset = struct.unpack_from("<4si32sq", data)
    assert (magic, version) == (b"VST3", 1), (magic, version)
    list_id, count = struct.unpack_from("<4si", data, list_offset)
    assert list_id == b"List", list_id
    chunks = {}
    for index in range(count):
        chunk_id, offset, size = struct.unpack_from("<4sqq", data, list_offset + 8 + 20 * index)
        chunks[chunk_id] = data[offset:offset + size]
    return class_id, chunks


PRESETS_TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "presets", "factory-presets.tsv")


def factory_presets():
    """The factory presets as their table gives them: (name, values by
    parameter ID, description) for each, in the table's order."""
    with open(PRESETS_TABLE, encoding="utf-8") as f:
        rows = [line.rstrip("\n").split("\t") for line in f if line.strip() and not line.startswith("#")]
    header, presets = rows[0], []
    for row in rows[1:]:
        fields = dict(zip(header, row))
        name, description = fields.pop("name"), fields.pop("description")
        presets.append((name, {k: float(v) for k, v in fields.items()}, description))
    return presets


def test_signal(frames, seed=1):
    """Two channels of tones and noise, deterministic, within -0.9..0.9."""
    import numpy as np

    rng = np.random.default_rng(seed)
    t = np.arange(frames) / 48000.0
    left = 0.4 * np.sin(2 * np.pi * 220 * t) + 0.2 * np.sin(2 * np.pi * 3100 * t) + 0.2 * rng.uniform(-1, 1, frames)
    right = 0.3 * np.sin(2 * np.pi * 97 * t) + 0.3 * np.sin(2 * np.pi * 9000 * t) + 0.2 * rng.uniform(-1, 1, frames)
    out = np.stack([left, right]).astype(np.float32)
    out[:, 0] = 0.5  # a definite first sample
    return out


# ---------------------------------------------------------------------------
class App:
    """One run of the application with its own home folder."""

    def __init__(self, home, display=None, jack=None, file_size_limit=None, sound_server=None):
        self.home, self.display = home, display
        env = dict(os.environ, HOME=home, DISPLAY=NO_DISPLAY)
        if sound_server is not None:
            env.update(sound_server.client_env)
        if display is not None:
            env["DISPLAY"] = display.name
            display.park_pointer()
        if jack is not None:
            env["JACK_DEFAULT_SERVER"] = jack.name
            env["JACK_NO_AUDIO_RESERVATION"] = "1"
        self.log = open(os.path.join(home, "app.log"), "wb")
        def limit_file_size():
            # Writes beyond the limit come back short, as on a full disk.
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, file_size_limit))
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)

        self.process = subprocess.Popen([APP], env=env, stdout=self.log, stderr=subprocess.STDOUT,
                                        stdin=subprocess.DEVNULL,
                                        preexec_fn=limit_file_size if file_size_limit else None)
        try:
            self.window = display.wait_for_window("Corvantis", process=self.process) if display is not None else None
        except BaseException:
            self.kill()
            raise

    def geometry(self):
        return self.display.geometry(self.window)

    def click_in_window(self, dx, dy):
        x, y, _, _ = self.geometry()
        self.display.click(x + dx, y + dy)

    def open_options_menu(self):
        """Clicks "Options" and waits for its menu below the button. The button
        opens it as it goes down, and the click gives the window the keyboard
        focus, where the menu's keys then arrive."""
        x, y, _, _ = self.geometry()
        self.display.click(x + 38, y + 15)
        return self.display.wait_for_window("menu")

    def choose_from_options(self, item):
        """Opens the "Options" menu and picks the item with the given id (1 to
        4) with the keyboard, as a user can: the arrows step over the
        separators, and the app handles the keys one by one, in order. The
        menu takes a pick by the mouse only once it has seen the pointer over
        it with the button down and then up, a quarter of a second or more
        after it opened; the keys need no such timing."""
        self.open_options_menu()
        self.display.key(*["Down"] * item, "Return")
        self.display.wait_for_no_window("menu")

    def sync(self):
        """Returns once the app has handled all that came before: it opens its
        "Options" menu on a click sent after that, and closes it again. A
        window that the earlier input made the app open is open by then."""
        self.open_options_menu()
        self.display.key("Escape")
        self.display.wait_for_no_window("menu")

    def choose_file(self, dialog, path, confirm_overwrite=False):
        """Types a full path into the framework's file chooser and accepts it."""
        wid = self.display.wait_for_window(dialog)
        x, y, _, _ = self.display.geometry(wid)
        self.display.click(x + 309, y + 437)
        self.display.key("ctrl+a")
        self.display.type(path)
        # The chooser takes the keys in order: the first Return moves it to
        # the file's folder with the file's name in the box, the second
        # accepts that name.
        self.display.key("Return", "Return")
        if confirm_overwrite:
            return
        self.display.wait_for_no_window(dialog)

    def set_input_muted(self, muted):
        self.choose_from_options(1)
        dialog = self.display.wait_for_window("Audio/MIDI Settings")
        x, y, _, _ = self.display.geometry(dialog)
        settings_before = self.geometry()
        self.display.click(x + 187, y + 23)
        wait_until(lambda: self.geometry() != settings_before, what="the mute bar to change")
        self.display.key("Escape")
        self.display.wait_for_no_window("Audio/MIDI Settings")

    def press_close_button(self):
        """Clicks the window's close button and returns the app's exit status.
        The window first takes a click of another kind (the "Options" menu),
        which it does only when nothing modal is in the way: a close click
        sent just after a dialog closed was once not taken."""
        self.sync()
        where = self.geometry()
        x, y, w, _ = where
        self.display.click(x + w - 20, y + 16)
        try:
            return self.wait()
        except subprocess.TimeoutExpired:
            # Where the window is now, against where the click went, and what
            # the screen shows, say why the click was not taken.
            shot = self.display.screenshot("close-not-taken")
            raise AssertionError(f"the app still runs after a click on its close button; window then {where}, "
                                 f"now {self.geometry()}; screen: {shot}") from None

    def send(self, sig):
        self.process.send_signal(sig)
        return self.wait()

    def wait(self, timeout=20):
        try:
            return self.process.wait(timeout)
        finally:
            self.log.close()

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(10)
        self.log.close()

    def output(self):
        """What the app has printed so far, standard error included."""
        with open(os.path.join(self.home, "app.log"), encoding="utf-8", errors="replace") as f:
            return f.read()


class AppTestCase(unittest.TestCase):
    """Each test gets its own home folder; each class a display and a JACK server."""

    use_display = True

    @classmethod
    def setUpClass(cls):
        # Each clean-up is registered as its process starts: tearDownClass
        # would not run after a failure further down.
        cls.display = Display() if cls.use_display else None
        if cls.display is not None:
            cls.addClassCleanup(cls.display.stop)
        cls.jack = JackServer()
        cls.addClassCleanup(cls.jack.close)

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="corvantis-home-")
        self.apps = []

    def tearDown(self):
        for app in self.apps:
            app.kill()
        shutil.rmtree(self.home, ignore_errors=True)

    def start_app(self, display=True, file_size_limit=None):
        app = App(self.home, self.display if display else None, self.jack, file_size_limit)
        self.apps.append(app)
        return app

    def settings(self):
        return read_settings(self.home)

    def stored_state(self):
        return juce_base64_decode(self.settings()["filterState"])

    def default_blob(self):
        return make_blob()
