"""Renders the same input with the Linux and the Windows build of the state
tool (the latter under Wine, in a prefix of its own) and compares them."""

import os
import statistics
import subprocess
import sys
import tempfile

import numpy as np

LINUX_TOOL, WINDOWS_TOOL = sys.argv[1], sys.argv[2]
RATE, SECONDS, REPEATS = 48000, 60, 5

PARAMETER_SETS = [
    [],
    ["input=4.5", "low=-6.3", "mid=2.2", "high=9.9", "drive=37.5", "width=160", "mix=80", "output=-2.5"],
    ["input=-24", "low=-18", "mid=18", "high=-18", "drive=0", "width=0", "mix=100", "output=12"],
    ["input=24", "low=18", "mid=-18", "high=18", "drive=100", "width=200", "mix=0", "output=-24"],
]


def main():
    with tempfile.TemporaryDirectory(prefix="corvantis-bench-") as tmp:
        env = dict(os.environ, WINEPREFIX=os.path.join(tmp, "wine-prefix"), WINEDEBUG="-all")
        subprocess.run(["wineboot", "-i"], env=env, check=True, capture_output=True)
        linux = lambda *args: run([LINUX_TOOL, *args], env)
        windows = lambda *args: run(["/usr/lib/wine/wine64", WINDOWS_TOOL, *["Z:" + a if a.startswith("/") else a
                                                                            for a in args]], env)

        rng = np.random.default_rng(7)
        t = np.arange(RATE * SECONDS) / RATE
        signal = np.stack([0.5 * np.sin(2 * np.pi * 220 * t) + 0.3 * rng.uniform(-1, 1, t.size),
                           0.4 * np.sin(2 * np.pi * 3000 * t) + 0.3 * rng.uniform(-1, 1, t.size)]).astype(np.float32)
        paths = {name: os.path.join(tmp, name) for name in ("blob", "in", "linux", "windows")}
        signal.tofile(paths["in"])

        print(f"{SECONDS} s of stereo noise and tones at {RATE} Hz, blocks of 256 frames; "
              f"median of {REPEATS} renders each, in ns per stereo frame")
        print(f"{'values':<72} {'Linux':>7} {'Windows':>8} {'ratio':>6}  differing samples, largest difference")
        for values in PARAMETER_SETS:
            with open(paths["blob"], "wb") as f:
                f.write(linux("blob", *values).stdout)
            costs = {"linux": [], "windows": []}
            for _ in range(REPEATS):
                for name, tool in (("linux", linux), ("windows", windows)):
                    result = tool("render", paths["blob"], str(RATE), paths["in"], paths[name])
                    costs[name].append(float(result.stderr.decode().split("processing: ")[1].split()[0]))
            a = np.fromfile(paths["linux"], np.float32)
            b = np.fromfile(paths["windows"], np.float32)
            differing = int(np.count_nonzero(a != b))
            largest = float(np.max(np.abs(a.astype(np.float64) - b)))
            linux_cost, windows_cost = statistics.median(costs["linux"]), statistics.median(costs["windows"])
            print(f"{' '.join(values) or 'defaults':<72} {linux_cost:7.1f} {windows_cost:8.1f} "
                  f"{windows_cost / linux_cost:6.2f}  {differing} of {a.size}, {largest:.3g}")

        print("\nThe maths library's results, Linux (glibc) against Windows (MinGW-w64):")
        linux_lines = linux("maths").stdout.decode().split("\n")
        windows_lines = windows("maths").stdout.decode().replace("\r", "").split("\n")
        for function, what in (("tanhf", "tanhf of x in -40..40, step 1e-4"),
                               ("powf", "powf (10, gain / 40) of every grid gain"),
                               ("sinf", "sinf of each band's centre at 44.1, 48 and 96 kHz"),
                               ("cosf", "cosf of the same"),
                               ("design", "peaking designs of every band and grid gain at those rates")):
            pairs = [(x, y) for x, y in zip(linux_lines, windows_lines) if x.startswith(function + " ")]
            differing = sum(x != y for x, y in pairs)
            print(f"  {what}: {differing} of {len(pairs)} differ")


def run(args, env):
    return subprocess.run(args, env=env, check=True, capture_output=True)


if __name__ == "__main__":
    main()
