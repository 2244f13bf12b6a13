"""Debian's Chromium, headless, driven through the DevTools protocol on a pipe
(--remote-debugging-pipe: JSON messages ending in a zero byte on file
descriptors 3 and 4), with no network but loopback and no package beyond the
browser: a browser that stops with the test, with its whole process group."""

import base64
import json
import os
import select
import subprocess
import time

from harness import die_with_parent
from page import PageDriver, ProtocolError


class Chromium(PageDriver):
    """One headless browser with a profile of its own and one page, its
    console errors and exceptions gathered, and every request it makes."""

    engine = "chromium"

    def __init__(self, profile, env=None):
        super().__init__()
        read_ours, write_theirs = os.pipe()
        read_theirs, write_ours = os.pipe()
        # Chromium reads commands on fd 3 and writes replies on fd 4: the
        # child moves its ends there, and keeps 3 and 4 open (pass_fds).
        def pass_pipes():
            os.dup2(read_theirs, 3)
            os.dup2(write_theirs, 4)
            die_with_parent()
        self.process = subprocess.Popen(
            ["chromium", "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--disable-features=MediaRouter,OptimizationHints", "--autoplay-policy=no-user-gesture-required",
             "--window-size=1200,1600", "--user-data-dir=" + profile, "--remote-debugging-pipe", "about:blank"],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            preexec_fn=pass_pipes, pass_fds=(3, 4), start_new_session=True)
        os.close(read_theirs)
        os.close(write_theirs)
        self.reader, self.writer = read_ours, write_ours
        self.buffer = b""
        self.next_id = 0
        self.session = None

    def stop(self):
        self.stop_group()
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

    def download(self, selector, folder, timeout=120):
        self.events.clear()
        return super().download(selector, folder, timeout)

    def set_viewport(self, width, height, scale):
        self.send("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=scale,
                  mobile=True)

    def completed_download(self, folder, before):
        done = [e for e in self.events if e.get("method") == "Browser.downloadProgress"
                and e["params"]["state"] == "completed"]
        names = set(os.listdir(folder)) - before
        if done and names and not any(n.endswith(".crdownload") for n in names):
            return os.path.join(folder, sorted(names)[0])
        return None
