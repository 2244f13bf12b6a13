"""Small readers and writers of WAV and AIFF for the renderer's tests, so that
the files the tests make and check do not depend on the program under test,
and the framework's conversion of float samples to integers."""

import struct

import numpy as np


def wav_bytes(samples, rate, bits=16, float_format=False, channels=None, data_size=None):
    """A WAV file's bytes: samples is frames x channels (float for float
    files, integers otherwise). channels and data_size override the header's
    fields, to make broken files."""
    samples = np.asarray(samples)
    if samples.ndim == 1:
        samples = samples[:, None]
    if float_format:
        data = samples.astype("<f4").tobytes()
        bits = 32
    elif bits == 24:
        ints = samples.astype("<i4")
        data = b"".join(struct.pack("<i", int(v))[:3] for v in ints.ravel())
    else:
        data = samples.astype({8: "u1", 16: "<i2", 32: "<i4"}[bits]).tobytes()
    header_channels = samples.shape[1] if channels is None else channels
    block = max(header_channels, 1) * bits // 8
    fmt = struct.pack("<HHIIHH", 3 if float_format else 1, header_channels, int(rate),
                      int(rate) * block, block, bits)
    size = len(data) if data_size is None else data_size
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", size) + data
    return b"RIFF" + struct.pack("<I", min(len(body), 0xFFFFFFFF) if data_size is None else 0xFFFFFFF0) + body


def write_wav(path, samples, rate, **options):
    with open(path, "wb") as out:
        out.write(wav_bytes(samples, rate, **options))


def _chunks(data, start, big_endian):
    order = ">" if big_endian else "<"
    position = start
    while position + 8 <= len(data):
        name = data[position:position + 4]
        (size,) = struct.unpack(order + "I", data[position + 4:position + 8])
        yield name, data[position + 8:position + 8 + size]
        position += 8 + size + (size & 1)


def _integers(raw, bits, big_endian, channels):
    width = bits // 8
    frames = np.frombuffer(raw, dtype=np.uint8)[: len(raw) // width * width].reshape(-1, width)
    if not big_endian:
        frames = frames[:, ::-1]
    value = np.zeros(len(frames), dtype=np.int64)
    for column in range(width):
        value = (value << 8) | frames[:, column]
    value = np.where(value >= 1 << (bits - 1), value - (1 << bits), value)
    return value.reshape(-1, channels)


def read_wav(path):
    """(rate, bits, is_float, samples frames x channels) of a PCM or float WAV."""
    data = open(path, "rb").read()
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE", path
    chunks = dict(_chunks(data, 12, False))
    tag, channels, rate, _, _, bits = struct.unpack("<HHIIHH", chunks[b"fmt "][:16])
    if tag == 0xFFFE:
        tag = struct.unpack("<H", chunks[b"fmt "][24:26])[0]
    if tag == 3:
        return rate, bits, True, np.frombuffer(chunks[b"data"], dtype="<f4").reshape(-1, channels)
    if bits == 8:
        return rate, 8, False, np.frombuffer(chunks[b"data"], dtype="u1").astype(np.int64).reshape(-1, channels) - 128
    return rate, bits, False, _integers(chunks[b"data"], bits, False, channels)


def _extended(raw):
    exponent, mantissa = struct.unpack(">HQ", raw)
    return mantissa * 2.0 ** ((exponent & 0x7FFF) - 16383 - 63)


def read_aiff(path):
    """(rate, bits, samples frames x channels) of a PCM AIFF."""
    data = open(path, "rb").read()
    assert data[:4] == b"FORM" and data[8:12] == b"AIFF", path
    chunks = dict(_chunks(data, 12, True))
    channels, _, bits = struct.unpack(">hIh", chunks[b"COMM"][:8])
    rate = _extended(chunks[b"COMM"][8:18])
    offset = struct.unpack(">I", chunks[b"SSND"][:4])[0]
    return rate, bits, _integers(chunks[b"SSND"][8 + offset:], bits, True, channels)


def framework_integers(samples, bits):
    """The framework's float to integer conversion: to 32 bits, rounded to
    even, then the top bits kept."""
    wide = np.where(samples <= -1.0, -2**31,
                    np.where(samples >= 1.0, 2**31 - 1,
                             np.rint(samples.astype(np.float64) * 2147483647.0))).astype(np.int64)
    return wide >> (32 - bits)
