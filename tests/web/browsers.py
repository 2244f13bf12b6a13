"""The browser suites' page server and browsers: the engine named by
CORVANTIS_BROWSER (chromium, firefox or webkit; chromium if unset), with a
profile of its own and, for live playback, a headless PipeWire whose sink has
no hardware behind it. Each stops with the test."""

import functools
import html
import http.server
import os
import shutil
import sys
import tempfile
import threading
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import PipeWire  # noqa: E402

ENGINE = os.environ.get("CORVANTIS_BROWSER", "chromium")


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


PRELOAD_PATH = "/corvantis-test-preload.js"
# A page of the test's that frames one of the site's at a size (?page=&width=&height=).
FRAME_PATH = "/corvantis-test-frame.html"


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map, ".js": "text/javascript",
                      ".mjs": "text/javascript", ".wasm": "application/wasm"}
    # A script of the test's that every page runs first, from the page's own
    # origin (its policy allows no other): the engine's driver sets it.
    preload = None

    def log_message(self, *args):
        pass

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        if self.preload and path == PRELOAD_PATH:
            with open(self.preload, "rb") as f:
                return self.send_bytes(f.read(), "text/javascript")
        if self.preload and path == FRAME_PATH:
            query = urllib.parse.parse_qs(self.path.split("?", 1)[1])
            page, width, height = query["page"][0], int(query["width"][0]), int(query["height"][0])
            frame = (f'<!DOCTYPE html><html><head><meta charset="utf-8"></head><body style="margin: 0">'
                     f'<iframe id="frame" src="{html.escape(page)}" style="border: 0; width: {width}px; '
                     f'height: {height}px"></iframe></body></html>')
            return self.send_bytes(frame.encode(), "text/html; charset=utf-8")
        local = self.translate_path(self.path)
        if self.preload and local.endswith(".html") and os.path.isfile(local):
            with open(local, "rb") as f:
                page = f.read()
            return self.send_bytes(page.replace(b"<head>", f'<head>\n<script src="{PRELOAD_PATH}"></script>'.encode(), 1),
                                   "text/html; charset=utf-8")
        return super().do_GET()

    def send_bytes(self, data, kind):
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


def assert_stayed_clean(test, browser, origin):
    """No request left the page's origin, and nothing was logged as an error."""
    browser.pump(0.2)
    outside = [url for url in browser.requests if not url.startswith((origin + "/", "blob:", "data:"))]
    test.assertEqual(outside, [], "requests beyond the page's origin")
    test.assertEqual(browser.errors, [], "console errors")


def browser_class(engine):
    if engine == "chromium":
        from chromium import Chromium
        return Chromium
    if engine == "firefox":
        from firefox import Firefox
        return Firefox
    if engine == "webkit":
        from webkit import WebKit
        return WebKit
    raise ValueError(f"no browser engine {engine!r}")


def started(test, site, audio=True, engine=ENGINE):
    """A server for site and a browser, both stopped when the test ends; with
    audio, the browser plays into a sink of its own, and without, it has no
    audio output at all."""
    server = Server(site)
    test.addCleanup(server.stop)
    env = dict(os.environ)
    if audio:
        pipewire = PipeWire(pulse=True)
        test.addCleanup(pipewire.close)
        env.update(pipewire.client_env)
    else:
        # No server to find: a runtime folder with nothing in it.
        runtime = tempfile.mkdtemp(prefix="corvantis-no-audio-")
        os.chmod(runtime, 0o700)
        test.addCleanup(shutil.rmtree, runtime, True)
        env.update(XDG_RUNTIME_DIR=runtime, PULSE_SERVER="unix:" + os.path.join(runtime, "none"))
    profile = tempfile.mkdtemp(prefix=f"corvantis-{engine}-")
    test.addCleanup(shutil.rmtree, profile, True)
    kind = browser_class(engine)
    QuietHandler.preload = getattr(kind, "preload", None)
    browser = kind(profile, env)
    test.addCleanup(browser.stop)
    return server, browser
