"""Makes the manual's figures and its HTML page from the built processor.

Every curve is measured on the processor's own output: signals go through
the state tool's render (the processor's processBlock, offline) and the
figures plot what comes back. The functions that measure are also what the
tests check, so a figure cannot claim what the processor does not do.

    python3 manual.py STATE_TOOL PRESETS_DIR OUTPUT_DIR

writes OUTPUT_DIR/manual.html and OUTPUT_DIR/manual/*.svg, from
docs/manual.md; scripts/manual runs it on the build into docs/, beside the
screenshots of manual_screenshots.py. The same inputs give the same bytes:
fixed fonts drawn as paths, no dates, and ids from a fixed salt."""

import contextlib
import html
import os
import re
import subprocess
import sys
import tempfile

import numpy as np

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
SOURCE = os.path.join(ROOT, "docs", "manual.md")
RATES = (44100, 48000, 96000)
BANDS = (("low", 100.0), ("mid", 1000.0), ("high", 8000.0))
# Flat, no drive beyond the minimum, full width and wet, unity gains: the
# chain then differs from a wire only by the saturation's small-signal gain.
NEUTRAL = dict(input=0, low=0, mid=0, high=0, drive=0, width=100, mix=100, output=0)


class Processor:
    """The built processor through the state tool."""

    def __init__(self, state_tool):
        self.state_tool = state_tool
        self.scratch = tempfile.TemporaryDirectory(prefix="corvantis-manual-")
        self.folder = self.scratch.name

    def close(self):
        self.scratch.cleanup()

    def blob(self, **values):
        arguments = [f"{k}={v}" for k, v in dict(NEUTRAL, **values).items()]
        return subprocess.run([self.state_tool, "blob", *arguments], check=True, capture_output=True).stdout

    def render(self, signal, rate, state):
        """The processor's output for a (2, n) signal, with state a blob."""
        paths = [os.path.join(self.folder, name) for name in ("state", "in", "out")]
        with open(paths[0], "wb") as out:
            out.write(state)
        np.asarray(signal, dtype=np.float32).tofile(paths[1])
        subprocess.run([self.state_tool, "render", paths[0], str(rate), paths[1], paths[2]], check=True,
                       capture_output=True)
        return np.fromfile(paths[2], dtype=np.float32).reshape(2, -1)


# --- measurements ----------------------------------------------------------

IMPULSE = 1e-6      # small enough for tanh to be linear to far below 1e-6 dB
# The slowest band (100 Hz at 96 kHz) decays in a few hundred frames: what
# is left after these is below 1e-12 of the peak.
IMPULSE_FRAMES = 1 << 13


def impulse_response(processor, rate, state):
    signal = np.zeros((2, IMPULSE_FRAMES), np.float32)
    signal[:, 0] = IMPULSE
    return processor.render(signal, rate, state)[0].astype(np.float64) / IMPULSE


def response_db(response, rate, frequencies):
    """The magnitude of a response at the given frequencies, in dB."""
    n = np.arange(len(response))
    spectrum = np.exp(-2j * np.pi * np.outer(np.asarray(frequencies, np.float64) / rate, n)) @ response
    return 20 * np.log10(np.abs(spectrum))


def equaliser_db(processor, rate, frequencies, **values):
    """The chain's response with the given values, relative to the same chain
    with every band at 0 dB: the equaliser's part of it."""
    flat = {k: v for k, v in values.items() if k not in ("low", "mid", "high")}
    shaped = impulse_response(processor, rate, processor.blob(**values))
    reference = impulse_response(processor, rate, processor.blob(**flat))
    return response_db(shaped, rate, frequencies) - response_db(reference, rate, frequencies)


def flatness_db(processor, rate, frequencies):
    """How far the all-flat chain's response strays from its mean, in dB."""
    level = response_db(impulse_response(processor, rate, processor.blob()), rate, frequencies)
    return np.max(np.abs(level - level.mean()))


def transfer_curve(processor, drive, amplitude=1.5, frames=4001):
    """Output against input for a slow ramp from -amplitude to +amplitude
    (both channels), at the given drive; and the output for the ramp negated."""
    ramp = np.linspace(-amplitude, amplitude, frames).astype(np.float32)
    state = processor.blob(drive=drive)
    out = processor.render(np.stack([ramp, ramp]), 48000, state)[0]
    mirrored = processor.render(np.stack([-ramp, -ramp]), 48000, state)[0]
    return ramp, out, mirrored


def harmonics_db(processor, drive, amplitude=0.5, count=9, rate=48000):
    """Levels of the first harmonics of a 1 kHz sine, relative to the
    fundamental, in dB."""
    frames = rate  # one second: 1 kHz and its harmonics fall on bins
    t = np.arange(frames) / rate
    sine = (amplitude * np.sin(2 * np.pi * 1000 * t)).astype(np.float32)
    out = processor.render(np.stack([sine, sine]), rate, processor.blob(drive=drive))[0].astype(np.float64)
    spectrum = np.abs(np.fft.rfft(out)) / frames
    levels = np.array([spectrum[1000 * k] for k in range(1, count + 1)])
    return 20 * np.log10(np.maximum(levels, 1e-30) / levels[0])


def stereo_pair(frames=1500, seed=7):
    """Two partly related channels: a shared part and a part of each own."""
    rng = np.random.default_rng(seed)
    shared = rng.standard_normal(frames) * 0.2
    return np.stack([shared + rng.standard_normal(frames) * 0.1,
                     shared + rng.standard_normal(frames) * 0.1]).astype(np.float32)


def width_output(processor, width):
    return processor.render(stereo_pair(), 48000, processor.blob(width=width))


def mid_side_levels(processor, widths):
    """RMS of mid and side, in dB, at each width."""
    levels = []
    for width in widths:
        left, right = width_output(processor, width).astype(np.float64)
        mid, side = (left + right) / 2, (left - right) / 2
        levels.append((20 * np.log10(np.sqrt(np.mean(mid ** 2))),
                       20 * np.log10(max(np.sqrt(np.mean(side ** 2)), 1e-30))))
    return np.array(levels)


def sine_through(processor, rate=48000, frames=480, amplitude=0.8, **values):
    t = np.arange(frames) / rate
    sine = (amplitude * np.sin(2 * np.pi * 200 * t)).astype(np.float32)
    return sine, processor.render(np.stack([sine, sine]), rate, processor.blob(**values))[0]


# --- figures ---------------------------------------------------------------

def setup_matplotlib():
    import matplotlib
    matplotlib.use("svg")
    matplotlib.rcParams.update({
        "svg.hashsalt": "corvantis-manual",
        "svg.fonttype": "path",
        "font.family": "DejaVu Sans",
        "font.size": 9,
        "axes.grid": True,
        "grid.alpha": 0.3,
        "figure.dpi": 100,
    })
    import matplotlib.pyplot as plt
    return plt


def save(plt, figure, folder, name):
    path = os.path.join(folder, name)
    figure.savefig(path, format="svg", metadata={"Date": None, "Creator": None}, bbox_inches="tight")
    plt.close(figure)
    return path


FREQUENCIES = np.geomspace(20, 20000, 240)


def figure_signal_flow(plt, folder):
    stages = ["Input\ngain", "Low EQ\n100 Hz", "Mid EQ\n1 kHz", "High EQ\n8 kHz", "Field\nDrive",
              "Spatial\nWidth", "Output\ngain", "Wet\nMix", "Clip\n±1"]
    figure, axes = plt.subplots(figsize=(9, 1.9))
    axes.set_axis_off()
    axes.set_xlim(-0.8, len(stages) - 0.2)
    axes.set_ylim(-1.0, 1.0)
    for index, stage in enumerate(stages):
        axes.text(index, 0.25, stage, ha="center", va="center",
                  bbox=dict(boxstyle="round,pad=0.4", facecolor="#e8eef7" if index < 7 else "#f3ead9"))
        if index:
            axes.annotate("", xy=(index - 0.38, 0.25), xytext=(index - 0.62, 0.25),
                          arrowprops=dict(arrowstyle="->"))
    axes.text(-0.75, 0.25, "in", ha="left", va="center")
    # The dry signal, taken before the input gain, meets the wet at the mix.
    axes.plot([-0.5, -0.5, 7], [0.25, -0.6, -0.6], color="black", linewidth=0.8, linestyle="--")
    axes.annotate("", xy=(7, -0.1), xytext=(7, -0.6), arrowprops=dict(arrowstyle="->", linestyle="--"))
    axes.text(3.25, -0.8, "dry signal", ha="center", va="center", style="italic")
    return save(plt, figure, folder, "signal-flow.svg")


def figure_bands(plt, processor, folder):
    paths = []
    gains = (-12, -6, 0, 6, 12)
    for band, centre in BANDS:
        figure, axes = plt.subplots(figsize=(6.4, 3.0))
        for gain in gains:
            axes.semilogx(FREQUENCIES, equaliser_db(processor, 48000, FREQUENCIES, **{band: gain}),
                          label=f"{gain:+d} dB" if gain else "0 dB")
        if band == "high":
            for rate, style in ((44100, ":"), (96000, "--")):
                axes.semilogx(FREQUENCIES, equaliser_db(processor, rate, FREQUENCIES, **{band: 12}),
                              color="black", linestyle=style, linewidth=0.8, label=f"+12 dB at {rate / 1000:g} kHz")
        axes.axvline(centre, color="grey", linewidth=0.6)
        axes.set_xlabel("frequency (Hz)")
        axes.set_ylabel("level (dB)")
        axes.set_ylim(-14, 14)
        axes.set_title(f"{band.capitalize()} EQ at {centre:g} Hz, 48 kHz")
        axes.legend(fontsize=7, ncol=2)
        paths.append(save(plt, figure, folder, f"eq-{band}.svg"))
    return paths


def figure_drive(plt, processor, folder):
    drives = (0, 25, 50, 100)
    figure, (curve, bars) = plt.subplots(1, 2, figsize=(8.4, 3.2))
    # Room between the two for the bars' axis label.
    figure.subplots_adjust(wspace=0.38)
    for drive in drives:
        ramp, out, _ = transfer_curve(processor, drive)
        curve.plot(ramp, out, label=f"drive {drive} %")
    curve.plot([-1.5, 1.5], [-1.5, 1.5], color="grey", linewidth=0.6, linestyle=":")
    curve.set_xlabel("input")
    curve.set_ylabel("output")
    curve.set_title("Transfer curve")
    curve.legend(fontsize=7)
    width = 0.8 / len(drives)
    for index, drive in enumerate(drives):
        levels = harmonics_db(processor, drive)[1:]
        bars.bar(np.arange(2, 10) + (index - 1.5) * width, np.maximum(levels, -120) + 120, width, bottom=-120,
                 label=f"drive {drive} %")
    bars.set_xticks(range(2, 10))
    bars.set_xlabel("harmonic of a 1 kHz sine at -6 dBFS")
    bars.set_ylabel("level below the fundamental (dB)")
    bars.set_ylim(-120, 0)
    bars.set_title("Harmonics added")
    # Below the axes: inside, it covered the 7th harmonic's bars.
    bars.legend(fontsize=7, ncol=4, loc="upper center", bbox_to_anchor=(0.5, -0.2), frameon=False)
    return save(plt, figure, folder, "drive.svg")


def figure_width(plt, processor, folder):
    widths = (0, 100, 200)
    figure, axes = plt.subplots(1, 3, figsize=(8.4, 2.9), sharex=True, sharey=True)
    for plot, width in zip(axes, widths):
        left, right = width_output(processor, width)
        plot.plot((left - right) / np.sqrt(2), (left + right) / np.sqrt(2), ".", markersize=1)
        mid, side = mid_side_levels(processor, [width])[0]
        plot.set_title(f"width {width} %\nmid {mid:.1f} dB, side {side:.1f} dB" if width else
                       f"width {width} %\nmid {mid:.1f} dB, no side", fontsize=8)
        plot.set_xlabel("side (L - R)")
        plot.set_aspect("equal")
    axes[0].set_ylabel("mid (L + R)")
    return save(plt, figure, folder, "width.svg")


def figure_mix_output_clip(plt, processor, folder):
    figure, axes = plt.subplots(1, 3, figsize=(8.4, 2.8), sharey=True)
    time_ms = np.arange(480) / 48.0
    for mix in (0, 50, 100):
        sine, out = sine_through(processor, drive=100, mix=mix)
        axes[0].plot(time_ms, out, label=f"mix {mix} %")
    axes[0].set_title("Wet Mix, drive 100 %")
    for output in (0, -6, -12):
        sine, out = sine_through(processor, output=output)
        axes[1].plot(time_ms, out, label=f"output {output} dB")
    axes[1].set_title("Output")
    for gain in (0, 6, 12):
        sine, out = sine_through(processor, output=gain)
        axes[2].plot(time_ms, out, label=f"output +{gain} dB" if gain else "output 0 dB")
    axes[2].set_title("Clip at ±1")
    for plot in axes:
        plot.set_xlabel("time (ms)")
        plot.legend(fontsize=7, loc="lower left")
    axes[0].set_ylabel("output")
    return save(plt, figure, folder, "mix-output-clip.svg")


def read_presets(presets_dir):
    table = os.path.join(ROOT, "presets", "factory-presets.tsv")
    with open(table, encoding="utf-8") as f:
        rows = [line.rstrip("\n").split("\t") for line in f if line.strip() and not line.startswith("#")]
    names = [row[0] for row in rows[1:]]
    states = {}
    for name in names:
        with open(os.path.join(presets_dir, "state", name + ".corvantis"), "rb") as f:
            states[name] = f.read()
    return names, states


def figure_presets(plt, processor, presets_dir, folder):
    names, states = read_presets(presets_dir)
    columns = 5
    rows = (len(names) + columns - 1) // columns
    figure, axes = plt.subplots(rows, columns, figsize=(10, 2.1 * rows), sharex=True, sharey=True)
    for plot, name in zip(axes.ravel(), names):
        # Quiet signals see the chain as linear: the bands, the drive's
        # small-signal gain, the output and the mix with the dry signal.
        plot.semilogx(FREQUENCIES, response_db(impulse_response(processor, 48000, states[name]), 48000, FREQUENCIES))
        plot.set_title(name, fontsize=8)
        plot.set_ylim(-15, 15)
    for plot in axes[-1]:
        plot.set_xlabel("Hz")
    for plot in axes[:, 0]:
        plot.set_ylabel("dB")
    return save(plt, figure, folder, "presets.svg")


# --- the page --------------------------------------------------------------

PAGE = """<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Corvantis manual</title>
<style>
body {{ font-family: "DejaVu Sans", Arial, sans-serif; max-width: 54em; margin: 2em auto; padding: 0 1em;
       line-height: 1.5; color: #1d1d1f; }}
img {{ max-width: 100%; height: auto; }}
code, pre {{ font-family: "DejaVu Sans Mono", monospace; background: #f3f3f3; }}
pre {{ padding: 0.6em; overflow-x: auto; }}
table {{ border-collapse: collapse; }}
td, th {{ border: 1px solid #ccc; padding: 0.2em 0.5em; text-align: left; }}
</style>
</head>
<body>
{body}
</body>
</html>
"""


def write_html(output):
    import markdown

    with open(SOURCE, encoding="utf-8") as f:
        text = f.read()
    body = markdown.markdown(text, extensions=["tables", "toc"], output_format="html")
    with open(os.path.join(output, "manual.html"), "w", encoding="utf-8", newline="\n") as f:
        f.write(PAGE.format(body=body))


def main(state_tool, presets_dir, output):
    folder = os.path.join(output, "manual")
    os.makedirs(folder, exist_ok=True)
    plt = setup_matplotlib()
    with contextlib.closing(Processor(state_tool)) as processor:
        figure_signal_flow(plt, folder)
        figure_bands(plt, processor, folder)
        figure_drive(plt, processor, folder)
        figure_width(plt, processor, folder)
        figure_mix_output_clip(plt, processor, folder)
        figure_presets(plt, processor, presets_dir, folder)
    write_html(output)
    # The pictures the page names must all be there: the figures made here,
    # and the screenshots as manual_screenshots.py took them into docs/.
    screenshots = os.path.join(ROOT, "docs", "manual")
    with open(os.path.join(output, "manual.html"), encoding="utf-8") as f:
        names = [html.unescape(name) for name in re.findall(r'src="manual/([^"]+)"', f.read())]
    missing = [name for name in names
               if not os.path.isfile(os.path.join(folder if name.endswith(".svg") else screenshots, name))]
    if missing:
        sys.exit("manual.md names pictures that are not there: " + ", ".join(missing))


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit("usage: manual.py STATE_TOOL PRESETS_DIR OUTPUT_DIR")
    main(*sys.argv[1:])
