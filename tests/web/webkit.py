"""WebKitGTK's MiniBrowser under a virtual display of its own, driven through
WebKitWebDriver (W3C WebDriver over HTTP): a driver and a browser that stop
with the test, with their whole process group.

What the protocol lacks, and how the suites cover it instead:
- the page's console and its requests: the page server gives every page a
  script of the test's first (recorder.js), which gathers the errors,
  rejections, console errors, refused requests and resources fetched, and
  the driver reads them from the page;
- downloads: the bytes the page hands the browser to save (the Blob behind
  the link it clicks) are read from the page; WebKit's own saving of a file
  is not driven;
- a phone's width: MiniBrowser's window is never so narrow, so the page is
  opened again in a frame of that width, at the display's scale.
"""

import base64
import json
import os
import socket
import subprocess
import sys
import time
import urllib.error
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import Display, die_with_parent  # noqa: E402
from browsers import FRAME_PATH  # noqa: E402
from page import WEBDRIVER_KEYS, PageDriver, ProtocolError  # noqa: E402

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
RECORDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "recorder.js")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebKit(PageDriver):
    engine = "webkit"
    # The page server puts the recorder first in every page it gives.
    preload = RECORDER

    def __init__(self, profile, env=None):
        super().__init__()
        self.display = Display()
        self.session = None
        self.log = open(os.path.join(profile, "driver.log"), "w+")
        env = dict(env or os.environ, DISPLAY=self.display.name, HOME=profile,
                   XDG_CACHE_HOME=os.path.join(profile, "cache"), XDG_DATA_HOME=os.path.join(profile, "data"))
        self.port = free_port()
        self.process = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env,
                                        stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log,
                                        start_new_session=True, preexec_fn=die_with_parent)
        try:
            deadline = time.monotonic() + 60
            while True:
                try:
                    self.request("GET", "/status", timeout=5)
                    break
                except (ConnectionError, urllib.error.URLError):
                    if self.process.poll() is not None or time.monotonic() > deadline:
                        self.log.seek(0)
                        raise ProtocolError(f"WebKitWebDriver never listened: {self.log.read()[-2000:]}")
                    time.sleep(0.05)
            options = {"binary": MINIBROWSER, "args": ["--automation"]}
            self.session = self.request("POST", "/session", {"capabilities": {"alwaysMatch": {
                "webkitgtk:browserOptions": options}}}, timeout=120)["sessionId"]
            self.command("POST", "/timeouts", {"script": 600000})
            self.command("POST", "/window/rect", {"width": 1200, "height": 1600})
        except BaseException:
            self.stop()
            raise

    def request(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as reply:
                return json.loads(reply.read())["value"]
        except urllib.error.HTTPError as error:
            value = json.loads(error.read() or b"{}").get("value", {})
            raise ProtocolError(f"{method} {path}: {value.get('error')}: {value.get('message')}") from None

    def command(self, method, path, body=None, timeout=60):
        return self.request(method, f"/session/{self.session}{path}", body, timeout)

    def stop(self):
        if self.session is not None:
            try:
                self.request("DELETE", f"/session/{self.session}", timeout=10)
            except Exception:
                pass
        self.stop_group()
        self.log.close()
        self.display.stop()

    def open(self, url):
        self.command("POST", "/url", {"url": url}, timeout=300)

    def evaluate(self, expression, timeout=60):
        script = f"""const done = arguments[arguments.length - 1];
            (async () => JSON.stringify(await ({expression})))().then(
                (value) => done({{ value }}), (error) => done({{ error: String(error && error.stack || error) }}));"""
        result = self.command("POST", "/execute/async", {"script": script, "args": []}, timeout=timeout + 10)
        if "error" in result:
            raise ProtocolError(f"{expression[:80]}: {result['error']}")
        return None if result.get("value") is None else json.loads(result["value"])

    def pump(self, seconds):
        """Takes in what the recorder gathered on the page since the last look."""
        time.sleep(seconds)
        try:
            taken = self.evaluate("[window, ...[...document.querySelectorAll('iframe')].map((f) => f.contentWindow)]"
                                  ".map((w) => w.corvantisRecorder?.take()).filter(Boolean)")
        except ProtocolError:
            return
        for page in taken or []:
            self.errors += page["errors"]
            self.requests += page["requests"]

    def actions(self, *sources):
        self.command("POST", "/actions", {"actions": list(sources)})
        self.command("DELETE", "/actions")

    def click(self, selector):
        x, y = self.centre_of(selector)
        self.actions({"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                      "actions": [{"type": "pointerMove", "x": round(x), "y": round(y), "origin": "viewport"},
                                  {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]})

    def key(self, key, code=None, count=1):
        """Presses a key count times, in one action sequence."""
        value = WEBDRIVER_KEYS.get(key, key)
        self.actions({"type": "key", "id": "keyboard",
                      "actions": [{"type": kind, "value": value} for _ in range(count) for kind in ("keyDown", "keyUp")]})

    def set_files(self, selector, paths):
        element = self.command("POST", "/element", {"using": "css selector", "value": selector})
        self.command("POST", f"/element/{next(iter(element.values()))}/value", {"text": "\n".join(paths)})

    def screenshot(self, path):
        data = self.command("GET", "/screenshot")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def layout_at(self, width, height, scale):
        """MiniBrowser's window is never narrower than its toolbar (447
        pixels), so the page is opened again in a frame of width by height on
        a page of the test's, at the display's scale (WebDriver sets no device
        scale factor)."""
        page = self.evaluate("location.pathname")
        self.open(self.evaluate("location.origin") + FRAME_PATH + "?" + urllib.parse.urlencode(
            {"page": page, "width": width, "height": height}))
        inner = "document.getElementById('frame').contentDocument"
        self.wait_for(f"{inner} && {inner}.body && {inner}.body.dataset.ready === 'true'", what="the page in a frame")
        return self.evaluate(f"[{inner}.documentElement.clientWidth, {inner}.documentElement.scrollWidth]")

    def download(self, selector, folder, timeout=120):
        """The bytes the page hands the browser to save when selector is
        clicked: the Blob behind the link that it clicks."""
        self.evaluate("window.corvantisRecorder.downloads.length = 0")
        self.click(selector)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            data = self.evaluate("window.corvantisRecorder.lastDownload()", timeout=timeout)
            if data is not None:
                return base64.b64decode(data)
            self.pump(0.1)
        raise TimeoutError("the page never handed over a download")
