"""Judging a recording of audio that went through a device against the output
it must equal.

A take can fail for two reasons. Frames dropped, repeated or padded with
silence on the way (the timing, on a busy machine): after the output, that
moves the rest; before the processor, it changes the filters' memory, so the
output differs from there on. Or a stage on the way converts the samples:
then no take is ever equal from its first block. Only a take that equals the
expected output frame for frame proves the path exact."""

import sys

import numpy as np


def frame_keys(audio):
    """One key per stereo frame of a (2, n) float32 array: the bits of both samples."""
    return np.ascontiguousarray(audio.T).view(np.uint64).ravel()


def judge(recording, expected, block=64):
    """Aligns the recording on the expected output's first block and compares
    every frame from there. Returns (offset, detail): the offset at which the
    expected output lies in the recording whole, or None and how it differs."""
    n = expected.shape[1]
    keys, expected_keys = frame_keys(recording), frame_keys(expected)
    found = float(np.mean(np.isin(expected_keys, keys)))

    offset = next((int(o) for o in np.flatnonzero(keys == expected_keys[0])
                   if np.array_equal(keys[o:o + block], expected_keys[:block])), None)
    if offset is None:
        return None, f"the first block is nowhere in the recording ({found:.1%} of the frames are)"

    aligned = keys[offset:offset + n]
    unequal = np.flatnonzero(aligned != expected_keys[:aligned.size])
    if aligned.size == n and unequal.size == 0:
        return offset, ""
    first = int(unequal[0]) if unequal.size else aligned.size
    return None, f"equal for {first} frames from frame {offset}, then not ({found:.1%} of the frames are there)"


def take_until_exact(jack, signal, inputs, outputs, expected, takes, tail=16384):
    """Plays the signal through the given JACK ports until a take equals the
    expected output frame for frame. Returns (offset, recording, reasons): the
    offset is None when no take did, and the reasons say why each failed."""
    reasons = []
    for _ in range(takes):
        recording, xruns = jack.take(signal, inputs, outputs, tail=tail)
        offset, detail = judge(recording, expected)
        if offset is not None:
            return offset, recording, reasons
        reasons.append(f"{detail}, {xruns} xruns")
        print(f"taking again: {reasons[-1]}", file=sys.stderr)
    return None, recording, reasons


def describe_difference(recording, expected):
    """Where the delays line up best: the largest difference and the level."""
    n = expected.shape[1]
    size = 2 * recording.shape[1]
    spectrum = np.fft.rfft(recording[0].astype(np.float64), size) \
        * np.conj(np.fft.rfft(expected[0].astype(np.float64), size))
    shift = int(np.argmax(np.fft.irfft(spectrum, size)[:max(1, recording.shape[1] - n + 1)]))
    aligned = recording[:, shift:shift + n].astype(np.float64)
    reference = expected[:, :aligned.shape[1]].astype(np.float64)
    level = float(np.sqrt(np.mean(aligned ** 2) / np.mean(reference ** 2)))
    return f"at the best delay ({shift} frames) the largest difference is " \
           f"{float(np.max(np.abs(aligned - reference))):.3g} and the level is {level:.4f} of the expected"
