"""Debian's Firefox ESR, headless, driven through its built-in WebDriver BiDi
(--remote-debugging-port, a websocket; Debian has no geckodriver), in a profile
of its own whose preferences stop the browser's own traffic: a browser that
stops with the test, with its whole process group."""

import asyncio
import base64
import json
import os
import re
import subprocess
import time

import websockets

from harness import die_with_parent
from page import WEBDRIVER_KEYS, PageDriver, ProtocolError

# The browser's own traffic off: updates, telemetry, remote settings,
# captive-portal and connectivity checks, safe browsing, pocket and the like.
# The page's requests are watched all the same; these keep the log quiet and
# the run offline.
PREFERENCES = {
    "app.update.auto": False,
    "app.update.enabled": False,
    "app.normandy.enabled": False,
    "app.shield.optoutstudies.enabled": False,
    "browser.aboutwelcome.enabled": False,
    "browser.download.useDownloadDir": True,
    "browser.download.start_downloads_in_tmp_dir": False,
    "browser.newtabpage.enabled": False,
    "browser.ping-centre.telemetry": False,
    "browser.safebrowsing.downloads.enabled": False,
    "browser.safebrowsing.malware.enabled": False,
    "browser.safebrowsing.phishing.enabled": False,
    "browser.safebrowsing.provider.google4.updateURL": "",
    "browser.search.update": False,
    "browser.shell.checkDefaultBrowser": False,
    "browser.startup.homepage_override.mstone": "ignore",
    "browser.startup.page": 0,
    "captivedetect.canonicalURL": "",
    "datareporting.healthreport.uploadEnabled": False,
    "datareporting.policy.dataSubmissionEnabled": False,
    "extensions.getAddons.cache.enabled": False,
    "extensions.update.enabled": False,
    "media.autoplay.default": 0,
    "media.autoplay.block-webaudio": False,
    "network.captive-portal-service.enabled": False,
    "network.connectivity-service.enabled": False,
    "network.dns.disablePrefetch": True,
    "network.http.speculative-parallel-limit": 0,
    "network.prefetch-next": False,
    "remote.prefs.recommended": True,
    "services.settings.server": "http://127.0.0.1:9/",
    "toolkit.telemetry.enabled": False,
    "toolkit.telemetry.server": "",
    "toolkit.telemetry.unified": False,
    "datareporting.usage.uploadEnabled": False,
    # No "slow script" stop: the benchmark's page measures for seconds on end.
    "dom.max_script_run_time": 0,
    "nimbus.disabled": True,
    "messaging-system.rsexperimentloader.enabled": False,
}


class Firefox(PageDriver):
    engine = "firefox"

    def __init__(self, profile, env=None):
        super().__init__()
        with open(os.path.join(profile, "user.js"), "w") as f:
            for name, value in PREFERENCES.items():
                f.write(f"user_pref({json.dumps(name)}, {json.dumps(value)});\n")
        self.log = open(os.path.join(profile, "browser.log"), "w+")
        self.process = subprocess.Popen(
            ["firefox-esr", "--headless", "--no-remote", "--profile", profile, "--remote-debugging-port=0",
             "--width=1200", "--height=1600", "about:blank"],
            env=env, stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log, start_new_session=True,
            preexec_fn=die_with_parent)
        self.loop = asyncio.new_event_loop()
        self.socket = None
        self.next_id = 0
        self.context = None
        try:
            port = self._port()
            async def connect():
                return await websockets.connect(f"ws://127.0.0.1:{port}/session", max_size=None)
            self.socket = self._run(connect(), 60)
            self.call("session.new", capabilities={"alwaysMatch": {"acceptInsecureCerts": False}})
            self.context = self.call("browsingContext.getTree")["contexts"][0]["context"]
            self.call("session.subscribe", events=["log.entryAdded", "network.beforeRequestSent",
                                                   "browsingContext.downloadEnd"])
        except BaseException:
            self.stop()
            raise

    def _port(self):
        """The port the browser says it listens on, once it says so."""
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            self.log.seek(0)
            found = re.search(r"WebDriver BiDi listening on ws://127\.0\.0\.1:(\d+)", self.log.read())
            if found:
                return int(found.group(1))
            if self.process.poll() is not None:
                break
            time.sleep(0.05)
        self.log.seek(0)
        raise ProtocolError(f"Firefox never listened (exit {self.process.poll()}): {self.log.read()[-2000:]}")

    def _run(self, coroutine, timeout):
        return self.loop.run_until_complete(asyncio.wait_for(coroutine, timeout))

    def stop(self):
        if self.socket is not None:
            try:
                self._run(self.socket.close(), 5)
            except Exception:
                pass
        self.stop_group()
        self.loop.close()
        self.log.close()

    def _receive(self, timeout):
        try:
            return json.loads(self._run(self.socket.recv(), timeout))
        except asyncio.TimeoutError:
            raise TimeoutError("Firefox sent nothing") from None
        except websockets.ConnectionClosed as closed:
            raise ProtocolError(f"Firefox closed its socket: {closed}") from None

    def _note(self, message):
        method, params = message.get("method"), message.get("params", {})
        if method == "log.entryAdded" and params.get("level") == "error":
            self.errors.append(params.get("text") or str(params.get("args")))
        elif method == "network.beforeRequestSent":
            self.requests.append(params["request"]["url"])
        elif method == "browsingContext.downloadEnd":
            self.downloads.append(params)
        self.events.append(message)

    def call(self, method, timeout=60, **params):
        self.next_id += 1
        self._run(self.socket.send(json.dumps({"id": self.next_id, "method": method, "params": params})), timeout)
        deadline = time.monotonic() + timeout
        while True:
            reply = self._receive(max(0.01, deadline - time.monotonic()))
            if reply.get("id") == self.next_id:
                if reply.get("type") == "error":
                    raise ProtocolError(f"{method}: {reply.get('error')}: {reply.get('message')}")
                return reply.get("result", {})
            self._note(reply)

    def open(self, url):
        self.call("browsingContext.navigate", context=self.context, url=url, wait="complete")

    def evaluate(self, expression, timeout=60):
        result = self.call("script.evaluate", timeout=timeout, target={"context": self.context}, awaitPromise=True,
                           expression=f"(async () => JSON.stringify(await ({expression})))()")
        if result.get("type") == "exception":
            details = result.get("exceptionDetails", {})
            raise ProtocolError(f"{expression[:80]}: {details.get('text')}")
        value = result["result"]
        return json.loads(value["value"]) if value.get("type") == "string" else None

    def _element(self, selector):
        result = self.call("script.evaluate", target={"context": self.context}, awaitPromise=False,
                           expression=f"document.querySelector({json.dumps(selector)})")
        if result.get("type") != "success" or result["result"].get("type") != "node":
            raise ProtocolError(f"no {selector} on the page")
        return {"sharedId": result["result"]["sharedId"]}

    def click(self, selector):
        x, y = self.centre_of(selector)
        self.call("input.performActions", context=self.context, actions=[{
            "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
            "actions": [{"type": "pointerMove", "x": round(x), "y": round(y)},
                        {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]}])

    def key(self, key, code=None, count=1):
        """Presses a key count times, in one action sequence."""
        value = WEBDRIVER_KEYS.get(key, key)
        presses = [{"type": kind, "value": value} for _ in range(count) for kind in ("keyDown", "keyUp")]
        self.call("input.performActions", context=self.context,
                  actions=[{"type": "key", "id": "keyboard", "actions": presses}])

    def set_files(self, selector, paths):
        self.call("input.setFiles", context=self.context, element=self._element(selector), files=list(paths))

    def screenshot(self, path):
        data = self.call("browsingContext.captureScreenshot", context=self.context, origin="document")["data"]
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def set_viewport(self, width, height, scale):
        self.call("browsingContext.setViewport", context=self.context, viewport={"width": width, "height": height},
                  devicePixelRatio=scale)

    def allow_downloads(self, folder):
        self.call("browser.setDownloadBehavior",
                  downloadBehavior={"type": "allowed", "destinationFolder": folder})

    def completed_download(self, folder, before):
        """The path of the download that ended complete, or None."""
        for end in self.downloads:
            if end.get("status") == "complete" and end.get("filepath"):
                return end["filepath"]
        return None
