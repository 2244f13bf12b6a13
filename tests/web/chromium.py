"""Debian's Chromium, headless, driven through the DevTools protocol on a pipe
(--remote-debugging-pipe: JSON messages ending in a zero byte on file
descriptors 3 and 4), with no network but loopback and no package beyond the
browser: a page server and a browser that each stop with the test."""

import base64
import functools
import http.server
import json
import os
import select
import signal
import subprocess
import tempfile
import threading
import time


class ProtocolError(Exception):
    pass


class Server:
    """The site on 127.0.0.1, from a thread of this process."""

    def __init__(self, folder):
        handler = functools.partial(QuietHandler, directory=folder)
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.origin = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map, ".js": "text/javascript",
                      ".mjs": "text/javascript", ".wasm": "application/wasm"}

    def log_message(self, *args):
        pass


class Chromium:
    """One headless browser with a profile of its own and one page, its
    console errors and exceptions gathered, and every request it makes."""

    def __init__(self, profile):
        read_ours, write_theirs = os.pipe()
        read_theirs, write_ours = os.pipe()
        # Chromium reads commands on fd 3 and writes replies on fd 4: the
        # child moves its ends there, and keeps 3 and 4 open (pass_fds).
        def pass_pipes():
            os.dup2(read_theirs, 3)
            os.dup2(write_theirs, 4)
        self.process = subprocess.Popen(
            ["chromium", "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--disable-features=MediaRouter,OptimizationHints", "--autoplay-policy=no-user-gesture-required",
             "--window-size=1200,1600", "--user-data-dir=" + profile, "--remote-debugging-pipe", "about:blank"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            preexec_fn=pass_pipes, pass_fds=(3, 4), start_new_session=True)
        os.close(read_theirs)
        os.close(write_theirs)
        self.reader, self.writer = read_ours, write_ours
        self.buffer = b""
        self.next_id = 0
        self.events = []
        self.errors = []
        self.requests = []
        self.session = None

    def stop(self):
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.process.wait(timeout=30)
        for fd in (self.reader, self.writer):
            try:
                os.close(fd)
            except OSError:
                pass

    def _receive(self, timeout):
        deadline = time.monotonic() + timeout
        while b"\0" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.reader], [], [], left)[0]:
                raise TimeoutError("Chromium sent nothing")
            chunk = os.read(self.reader, 1 << 20)
            if not chunk:
                raise ProtocolError("Chromium closed its pipe")
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def _note(self, message):
        method, params = message.get("method"), message.get("params", {})
        if method == "Runtime.exceptionThrown":
            details = params["exceptionDetails"]
            self.errors.append(details.get("exception", {}).get("description") or details.get("text"))
        elif method == "Runtime.consoleAPICalled" and params["type"] in ("error", "assert"):
            self.errors.append(" ".join(str(a.get("value", a.get("description"))) for a in params["args"]))
        elif method == "Log.entryAdded" and params["entry"]["level"] == "error":
            self.errors.append(params["entry"]["text"] + " " + params["entry"].get("url", ""))
        elif method == "Network.requestWillBeSent":
            self.requests.append(params["request"]["url"])
        self.events.append(message)

    def send(self, method, timeout=60, session=True, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if session and self.session:
            message["sessionId"] = self.session
        os.write(self.writer, json.dumps(message).encode() + b"\0")
        while True:
            reply = self._receive(timeout)
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise ProtocolError(f"{method}: {reply['error']}")
                return reply.get("result", {})
            self._note(reply)

    def open(self, url):
        """A page on url, with its console, log and network watched."""
        target = self.send("Target.createTarget", session=False, url="about:blank")["targetId"]
        self.session = self.send("Target.attachToTarget", session=False, targetId=target, flatten=True)["sessionId"]
        for domain in ("Page", "Runtime", "Log", "Network"):
            self.send(f"{domain}.enable")
        self.send("Page.navigate", url=url)

    def evaluate(self, expression, timeout=60):
        """The value of a JavaScript expression on the page, promises awaited."""
        result = self.send("Runtime.evaluate", timeout=timeout, expression=expression, awaitPromise=True,
                           returnByValue=True)
        if "exceptionDetails" in result:
            raise ProtocolError(f"{expression[:80]}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def wait_for(self, expression, timeout=60, what=None):
        """Waits until the expression is true on the page."""
        deadline = time.monotonic() + timeout
        while not self.evaluate(f"Boolean({expression})"):
            if time.monotonic() > deadline:
                raise TimeoutError(f"the page never had {what or expression}")
            self.pump(0.05)

    def pump(self, seconds):
        """Takes in the events that come within seconds."""
        try:
            while True:
                self._note(self._receive(seconds))
        except TimeoutError:
            pass

    def centre_of(self, selector):
        box = self.evaluate(f"(() => {{ const e = document.querySelector({json.dumps(selector)}); e.scrollIntoView({{block: 'center'}});"
                            " const r = e.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()")
        if box is None:
            raise ProtocolError(f"no {selector} on the page")
        return box

    def click(self, selector):
        x, y = self.centre_of(selector)
        for kind in ("mousePressed", "mouseReleased"):
            self.send("Input.dispatchMouseEvent", type=kind, x=x, y=y, button="left", clickCount=1)

    def key(self, key, code=None, count=1):
        """Presses a key (as the DOM names it: "ArrowRight", "Enter") on what has the focus."""
        virtual = {"ArrowRight": 39, "ArrowLeft": 37, "ArrowUp": 38, "ArrowDown": 40, "Enter": 13, " ": 32, "Tab": 9}
        for _ in range(count):
            for kind in ("keyDown", "keyUp"):
                self.send("Input.dispatchKeyEvent", type=kind, key=key, code=code or key,
                          windowsVirtualKeyCode=virtual.get(key, 0))

    def drop_files(self, selector, paths):
        """Drags files from outside the browser and drops them on an element."""
        x, y = self.centre_of(selector)
        data = {"items": [], "files": paths, "dragOperationsMask": 1}
        for kind in ("dragEnter", "dragOver", "drop"):
            self.send("Input.dispatchDragEvent", type=kind, x=x, y=y, data=data)

    def set_files(self, selector, paths):
        document = self.send("DOM.getDocument")["root"]["nodeId"]
        node = self.send("DOM.querySelector", nodeId=document, selector=selector)["nodeId"]
        self.send("DOM.setFileInputFiles", nodeId=node, files=paths)

    def screenshot(self, path):
        data = self.send("Page.captureScreenshot", format="png", captureBeyondViewport=True)["data"]
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def allow_downloads(self, folder):
        self.send("Browser.setDownloadBehavior", session=False, behavior="allow", downloadPath=folder,
                  eventsEnabled=True)


def assert_stayed_clean(test, browser, origin):
    """No request left the page's origin, and nothing was logged as an error."""
    browser.pump(0.2)
    outside = [url for url in browser.requests if not url.startswith((origin + "/", "blob:", "data:"))]
    test.assertEqual(outside, [], "requests beyond the page's origin")
    test.assertEqual(browser.errors, [], "console errors")


def started(test, site):
    """A server for site and a browser, both stopped when the test ends."""
    profile = tempfile.mkdtemp(prefix="corvantis-chromium-")
    server = Server(site)
    test.addCleanup(server.stop)
    browser = Chromium(profile)
    test.addCleanup(lambda: subprocess.run(["rm", "-rf", profile]))
    test.addCleanup(browser.stop)
    return server, browser
