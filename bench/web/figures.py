"""The browser build's speed beside native's, measured in one run: the
engine's ns per stereo frame at 128-frame blocks in Node and on the page's
thread in Debian's Chromium, Firefox ESR and WebKitGTK, native's processBlock
at the same block size on this machine's default path, and the ratios; then,
in each engine, the time the page takes to download a 10-minute 48 kHz stereo
file, and to open a 10-minute 48 kHz stereo 24-bit FLAC beside the native
reader's time on the same file.

    figures.py NATIVE_BENCHMARK ENGINE.wasm SITE [READER_BENCHMARK]"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import numpy as np

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "web"))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "render"))
from browsers import started  # noqa: E402

ENGINES = {"chromium": "Chromium", "firefox": "Firefox", "webkit": "WebKit"}
from audiofiles import wav_bytes  # noqa: E402

NAMES = {"defaults": "Defaults", "tuned": "Tuned", "decayingTail": "DecayingTail"}


def native(benchmark):
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run([benchmark, "--benchmark_filter=BM_Processor_(Defaults|Tuned|DecayingTail)/128$",
                        "--benchmark_min_time=1", f"--benchmark_out={out.name}", "--benchmark_out_format=json"],
                       check=True, stdout=subprocess.DEVNULL)
        results = json.load(open(out.name))["benchmarks"]
    return {case: next(b["per_frame"] * 1e9 for b in results if b["name"] == f"BM_Processor_{name}/128")
            for case, name in NAMES.items()}


def node(engine):
    out = subprocess.run(["node", "--no-experimental-fetch", os.path.join(here, "engine.mjs"), engine, "3"],
                         check=True, capture_output=True, text=True).stdout
    return {r["case"]: r["nsPerFrame"] for r in map(json.loads, out.split("\n")[:-1])}


class Browser(unittest.TestCase):
    """Runs in a browser, as a test case only for its clean-up."""

    def runTest(self):
        pass


def in_browser(engine, site, flac):
    folder = tempfile.mkdtemp(prefix="corvantis-bench-")
    case = Browser()
    try:
        for name in ("page.html", "measure.mjs"):
            shutil.copy(os.path.join(here, name), folder)
        os.symlink(site, os.path.join(folder, "site"))
        server, browser = started(case, folder, engine=engine)
        browser.open(server.origin + "/page.html?seconds=3")
        browser.wait_for("window.results", timeout=300, what="its results")
        figures = {r["case"]: r["nsPerFrame"] for r in browser.evaluate("window.results")}
        return figures, download_time(browser, server, folder), flac_open_time(browser, server, flac)
    finally:
        case.doCleanups()
        shutil.rmtree(folder, ignore_errors=True)


def download_time(browser, server, folder):
    """Seconds from the click to the page's WAV of a 10-minute 48 kHz stereo
    file saved (in WebKit, whose driver sees no downloads: handed over)."""
    rate, frames = 48000, 48000 * 600
    generator = np.random.default_rng(3)
    samples = (0.3 * generator.standard_normal((frames, 2))).clip(-1, 1).astype(np.float32)
    path = os.path.join(folder, "ten-minutes.wav")
    with open(path, "wb") as f:
        f.write(wav_bytes(samples, rate, float_format=True))
    downloads = os.path.join(folder, "downloads")
    os.makedirs(downloads)
    browser.open(server.origin + "/site/index.html")
    browser.wait_for("document.body && document.body.dataset.ready === 'true'")
    browser.set_files("#open", [path])
    browser.wait_for("!document.getElementById('download').disabled", timeout=120)
    if browser.engine == "webkit":
        start = time.monotonic()
        browser.click("#download")
        browser.wait_for("window.corvantisRecorder.downloads.length > 0", timeout=300, what="the download")
        return time.monotonic() - start
    start = time.monotonic()
    browser.download("#download", downloads, timeout=300)
    return time.monotonic() - start


def ten_minute_flac(folder):
    """A 10-minute 48 kHz stereo 24-bit FLAC of music-like noise, from Debian's flac."""
    rate, frames = 48000, 48000 * 600
    t = np.arange(frames) / rate
    generator = np.random.default_rng(4)
    left = 0.5 * np.sin(2 * np.pi * 110 * t) + 0.1 * generator.standard_normal(frames)
    right = 0.4 * np.sin(2 * np.pi * 2500 * t) + 0.1 * generator.standard_normal(frames)
    samples = np.rint(np.stack([left, right], axis=1).clip(-1, 1) * (2**23 - 1)).astype(np.int64)
    source, path = os.path.join(folder, "ten-minutes-24.wav"), os.path.join(folder, "ten-minutes.flac")
    with open(source, "wb") as f:
        f.write(wav_bytes(samples, rate, bits=24))
    subprocess.run(["flac", "--silent", "-f", "-o", path, source], check=True)
    os.remove(source)
    return path


def flac_open_time(browser, server, path):
    """Seconds from choosing the FLAC to the page ready to play it."""
    browser.open(server.origin + "/site/index.html")
    browser.wait_for("document.body && document.body.dataset.ready === 'true'")
    start = time.monotonic()
    browser.set_files("#open", [path])
    browser.wait_for("!document.getElementById('play').disabled", timeout=300)
    return time.monotonic() - start


def main(benchmark, engine, site, reader=None):
    ours = native(benchmark)
    in_node = node(engine)
    work = tempfile.mkdtemp(prefix="corvantis-bench-flac-")
    try:
        flac = ten_minute_flac(work)
        browsers = {name: in_browser(name, site, flac) for name in ENGINES}
        native_flac = float(subprocess.run([reader, flac], check=True, capture_output=True, text=True).stdout) if reader else None
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("ns per stereo frame at 128-frame blocks, 48 kHz (native: this machine's default path), and each over native")
    print(f"{'case':<14}{'native':>9}{'Node':>9}" + "".join(f"{title:>10}" for title in ENGINES.values()))
    for case in NAMES:
        print(f"{case:<14}{ours[case]:9.2f}{in_node[case]:9.2f}"
              + "".join(f"{browsers[name][0][case]:10.2f}" for name in ENGINES))
        print(f"{'':<14}{'':>9}{in_node[case] / ours[case]:9.2f}"
              + "".join(f"{browsers[name][0][case] / ours[case]:10.2f}" for name in ENGINES))
    for name, title in ENGINES.items():
        _, seconds, flac_seconds = browsers[name]
        print(f"{title}: the page's download of a 10-minute 48 kHz stereo file (32-bit float WAV): {seconds:.1f} s; "
              f"its opening of a 10-minute 48 kHz stereo 24-bit FLAC: {flac_seconds:.2f} s"
              + (f", {flac_seconds / native_flac:.2f} times the native reader's {native_flac:.2f} s" if native_flac else ""))


if __name__ == "__main__":
    main(*sys.argv[1:])
