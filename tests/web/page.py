"""What the browser suites ask of a browser, whatever its engine: a page to
open, JavaScript to evaluate, clicks, keys, files, screenshots and downloads;
and the page's console errors and requests, gathered as they come. Each
engine's driver (chromium.py, firefox.py, webkit.py) gives the rest."""

import json
import os
import signal
import time

# WebDriver's codes for the keys the tests press (BiDi's and classic's alike).
WEBDRIVER_KEYS = {"ArrowLeft": "\ue012", "ArrowUp": "\ue013", "ArrowRight": "\ue014", "ArrowDown": "\ue015",
                  "Enter": "\ue007", "Tab": "\ue004", " ": " "}


class ProtocolError(Exception):
    pass


class PageDriver:
    engine = None

    def __init__(self):
        self.events = []
        self.errors = []
        self.requests = []
        self.downloads = []

    def stop_group(self):
        """Ends the browser's process group, its helpers with it."""
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.process.wait(timeout=30)

    def pump(self, seconds):
        """Takes in the events that come within seconds."""
        try:
            while True:
                self._note(self._receive(seconds))
        except TimeoutError:
            pass

    def wait_for(self, expression, timeout=60, what=None):
        """Waits until the expression is true on the page."""
        deadline = time.monotonic() + timeout
        while not self.evaluate(f"Boolean({expression})"):
            if time.monotonic() > deadline:
                raise TimeoutError(f"the page never had {what or expression}")
            self.pump(0.05)

    def centre_of(self, selector):
        """The centre of an element in the viewport, once scrolled into it."""
        box = self.evaluate(f"(() => {{ const e = document.querySelector({json.dumps(selector)}); if (!e) return null;"
                            " e.scrollIntoView({block: 'center'});"
                            " const r = e.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()")
        if box is None:
            raise ProtocolError(f"no {selector} on the page")
        return box

    def layout_at(self, width, height, scale):
        """The page's [client width, scroll width] with a viewport of width by
        height CSS pixels at a device scale factor."""
        self.set_viewport(width, height, scale)
        self.wait_for(f"window.innerWidth === {width}", what=f"a viewport {width} wide")
        return self.evaluate("[document.documentElement.clientWidth, document.documentElement.scrollWidth]")

    def drop_files(self, selector, paths):
        """Drops files on an element. No protocol but Chromium's drags files in
        from outside the browser, so the files are taken from disk through a
        file input of the test's, and dropped with the events a drag of them
        gives: the page's drop handler gets File objects as from a drag."""
        self.evaluate("(() => { const i = Object.assign(document.createElement('input'),"
                      " { type: 'file', multiple: true, id: 'corvantis-test-drop', hidden: true });"
                      " document.body.append(i); })()")
        self.set_files("#corvantis-test-drop", paths)
        self.evaluate(f"""(() => {{
            const input = document.getElementById('corvantis-test-drop');
            const data = new DataTransfer();
            for (const file of input.files) data.items.add(file);
            input.remove();
            const target = document.querySelector({json.dumps(selector)});
            const r = target.getBoundingClientRect();
            for (const type of ['dragenter', 'dragover', 'drop'])
                target.dispatchEvent(new DragEvent(type, {{ bubbles: true, cancelable: true, dataTransfer: data,
                    clientX: r.x + r.width / 2, clientY: r.y + r.height / 2 }}));
        }})()""")

    def download(self, selector, folder, timeout=120):
        """The bytes of the file that a click on selector downloads, once the
        browser has saved it whole into folder."""
        if getattr(self, "download_folder", None) != folder:
            self.allow_downloads(folder)
            self.download_folder = folder
        self.downloads.clear()
        before = set(os.listdir(folder))
        self.click(selector)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            path = self.completed_download(folder, before)
            if path:
                with open(path, "rb") as f:
                    return f.read()
            self.pump(0.1)
        raise TimeoutError("the download never completed")
