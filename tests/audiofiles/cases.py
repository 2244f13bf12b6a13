"""Hostile and uncommon audio files, made here byte by byte, each with what
reading it must give: the refusal's reason, or the floats of the read (every
integer sample over 2^31 once its bits are at the top of 32; mono as two
channels). The FLAC files come from Debian's flac, and are then altered.

Run as a script, it writes the files and their expectations to a folder:
NAME.EXT, and NAME.f32 (frames x 2 floats, little-endian) or NAME.reason,
with cases.tsv listing them; with --files first, the files alone."""

import os
import struct
import subprocess
import sys
import tempfile

import numpy as np

RATE = 44100


# --- the containers -----------------------------------------------------------

def chunk(name, payload, size=None, big_endian=False):
    """A RIFF or IFF chunk, padded to an even length; size overrides its header."""
    order = ">" if big_endian else "<"
    size = len(payload) if size is None else size
    return name + struct.pack(order + "I", size) + payload + (b"\0" if len(payload) % 2 else b"")


def riff(*chunks, size=None, mark=b"RIFF"):
    body = b"WAVE" + b"".join(chunks)
    return mark + struct.pack("<I", len(body) if size is None else size) + body


def fmt(tag=1, channels=2, rate=RATE, bits=16, block_align=None, extensible=None):
    """A fmt chunk; extensible is (valid bits, sub-format tag) for WAVE_FORMAT_EXTENSIBLE."""
    if block_align is None:
        block_align = channels * ((bits + 7) // 8)
    payload = struct.pack("<HHIIHH", 0xFFFE if extensible else tag, channels, rate & 0xFFFFFFFF,
                          (rate * block_align) & 0xFFFFFFFF, block_align, bits)
    if extensible:
        valid, sub_tag = extensible
        payload += struct.pack("<HHI", 22, valid, (1 << min(channels, 31)) - 1) + struct.pack("<IHH", sub_tag, 0, 0x10)
        payload += bytes([0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71])
    return chunk(b"fmt ", payload)


def extended(rate):
    """An 80-bit extended number, as AIFF gives its rate."""
    if rate == 0:
        return bytes(10)
    mantissa, exponent = np.frexp(rate)  # rate = mantissa * 2^exponent, 0.5 <= mantissa < 1
    return struct.pack(">HQ", 16383 + int(exponent) - 1, int(mantissa * 2.0 ** 64))


def aiff(*chunks, compressed=False, size=None):
    body = (b"AIFC" if compressed else b"AIFF") + b"".join(chunks)
    return b"FORM" + struct.pack(">I", len(body) if size is None else size) + body


def comm(channels=2, frames=0, bits=16, rate=RATE, compression=None, rate_bytes=None):
    payload = struct.pack(">HIH", channels, frames, bits) + (rate_bytes or extended(rate))
    if compression is not None:
        payload += compression + b"\0\0"
    return chunk(b"COMM", payload, big_endian=True)


def ssnd(data, offset=0):
    return chunk(b"SSND", struct.pack(">II", offset, 0) + bytes(offset) + data, big_endian=True)


# --- samples ------------------------------------------------------------------

def integers(bits, frames=3000, channels=2, seed=None):
    """Random samples of a width, the extremes among them."""
    rng = np.random.default_rng(seed if seed is not None else bits)
    low, high = -(1 << (bits - 1)), (1 << (bits - 1)) - 1
    values = rng.integers(low, high + 1, size=(frames, channels), dtype=np.int64)
    values[0, 0], values[1, -1] = low, high
    return values


def pack(values, bits, container, big_endian=False, offset_binary=False):
    """Samples at the top of containers of container bytes, interleaved."""
    top = (values << (8 * container - bits)) & ((1 << (8 * container)) - 1)
    if offset_binary:
        top ^= 1 << (8 * container - 1)
    columns = [(top >> (8 * i)) & 0xFF for i in range(container)]  # least significant first
    if big_endian:
        columns.reverse()
    return np.stack(columns, axis=-1).astype(np.uint8).tobytes()


def floats_of(values, bits):
    """What a read gives for integer samples: stereo float32, frames x 2."""
    top = (values << (32 - bits)).astype(np.int32)
    result = top.astype(np.float32) * np.float32(2.0 ** -31)
    return np.repeat(result, 2, axis=1) if result.shape[1] == 1 else result


def stereo(values):
    values = np.asarray(values, dtype=np.float32)
    return np.repeat(values, 2, axis=1) if values.shape[1] == 1 else values


# --- FLAC, from Debian's encoder ----------------------------------------------

def flac_encode(values, bits, rate=RATE, extra=()):
    """values encoded by flac at their width, from a WAVE_FORMAT_EXTENSIBLE file."""
    container = (bits + 7) // 8
    wav = riff(fmt(channels=values.shape[1], rate=rate, bits=8 * container, extensible=(bits, 1)),
               chunk(b"data", pack(values, bits, container, offset_binary=container == 1)))
    with tempfile.TemporaryDirectory() as folder:
        source, target = os.path.join(folder, "in.wav"), os.path.join(folder, "out.flac")
        with open(source, "wb") as out:
            out.write(wav)
        subprocess.run(["flac", "--silent", "--lax", "--blocksize=4096", *extra, "-o", target, source], check=True)
        with open(target, "rb") as encoded:
            return encoded.read()


def flac_first_frame(data):
    position = 4
    while True:
        header = data[position]
        position += 4 + int.from_bytes(data[position + 1:position + 4], "big")
        if header & 0x80:
            return position


def _crc8(data):
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = ((crc << 1) ^ 0x07) & 0xFF if crc & 0x80 else (crc << 1) & 0xFF
    return crc


def flac_frame(data, number):
    """Where frame number (below 128) starts: its sync code, number and header checksum."""
    position = flac_first_frame(data)
    while True:
        position = data.index(b"\xff\xf8", position)
        if data[position + 4] == number and _crc8(data[position:position + 5]) == data[position + 5]:
            return position
        position += 1


def with_streaminfo(data, bits=None, total=None, md5=None):
    """A FLAC file with fields of its STREAMINFO replaced."""
    data = bytearray(data)
    info = 8  # after "fLaC" and the block's header
    fields = int.from_bytes(data[info + 10:info + 18], "big")
    if bits is not None:
        fields = (fields & ~(0x1F << 36)) | ((bits - 1) << 36)
    if total is not None:
        fields = (fields & ~((1 << 36) - 1)) | total
    data[info + 10:info + 18] = fields.to_bytes(8, "big")
    if md5 is not None:
        data[info + 18:info + 34] = md5
    return bytes(data)


# --- the table ----------------------------------------------------------------

def cases():
    """(name, extension, bytes, expected): expected is the reason a file is
    refused with, or the floats that reading it gives."""
    table = []

    def add(name, extension, data, expected):
        table.append((name, extension, data, expected))

    # Every WAV width, in the fewest bytes, and in a container the block align gives.
    for bits in range(1, 33):
        values = integers(bits)
        container = (bits + 7) // 8
        add(f"wav-{bits}-bit", "wav", riff(fmt(bits=bits), chunk(b"data", pack(values, bits, container, offset_binary=container == 1))),
            floats_of(values, bits))
    for bits, container in [(12, 3), (20, 4), (7, 2)]:
        values = integers(bits, channels=1)
        add(f"wav-{bits}-bit-in-{container}-bytes", "wav",
            riff(fmt(channels=1, bits=bits, block_align=container), chunk(b"data", pack(values, bits, container))), floats_of(values, bits))
    for bits, container in [(20, 3), (24, 4), (12, 2), (17, 4)]:
        values = integers(bits)
        add(f"wav-extensible-{bits}-in-{8 * container}", "wav",
            riff(fmt(bits=8 * container, extensible=(bits, 1)), chunk(b"data", pack(values, bits, container))), floats_of(values, bits))
    # Bits below the valid ones that are not zero are not the sample's.
    values = integers(20)
    noisy = bytearray(pack(values, 20, 3))
    for i in range(0, len(noisy), 3):
        noisy[i] |= 0x0F
    add("wav-extensible-20-in-24-low-bits-set", "wav", riff(fmt(bits=24, extensible=(20, 1)), chunk(b"data", bytes(noisy))), floats_of(values, 20))

    # Every AIFF width, and AIFF-C's byte orders and floats.
    for bits in range(1, 33):
        values = integers(bits, seed=100 + bits)
        data = pack(values, bits, (bits + 7) // 8, big_endian=True)
        add(f"aiff-{bits}-bit", "aiff", aiff(comm(frames=len(values), bits=bits), ssnd(data)), floats_of(values, bits))
    values = integers(16, seed=7)
    add("aifc-sowt", "aiff", aiff(comm(frames=len(values), compression=b"sowt"), ssnd(pack(values, 16, 2)), compressed=True),
        floats_of(values, 16))
    add("aifc-none-offset", "aiff", aiff(comm(frames=len(values), compression=b"NONE"), ssnd(pack(values, 16, 2, True), offset=6),
                                         compressed=True), floats_of(values, 16))
    samples = np.random.default_rng(8).uniform(-1, 1, (2000, 2))
    add("aifc-fl32", "aiff", aiff(comm(frames=2000, bits=32, compression=b"fl32"), ssnd(samples.astype(">f4").tobytes()), compressed=True),
        stereo(samples.astype(np.float32)))
    add("aifc-fl64", "aiff", aiff(comm(frames=2000, bits=64, compression=b"fl64"), ssnd(samples.astype(">f8").tobytes()), compressed=True),
        stereo(samples.astype(np.float32)))
    add("wav-float-64", "wav", riff(fmt(tag=3, bits=64), chunk(b"data", samples.astype("<f8").tobytes())), stereo(samples.astype(np.float32)))
    mono = np.random.default_rng(9).uniform(-1, 1, (1500, 1))
    add("wav-float-mono", "wav", riff(fmt(tag=3, channels=1, bits=32), chunk(b"data", mono.astype("<f4").tobytes())),
        stereo(mono.astype(np.float32)))

    # Encodings that are not read, named.
    data16 = pack(integers(16), 16, 2)
    for tag, reason in [(7, "unsupported: \u03bc-law samples"), (6, "unsupported: A-law samples"), (2, "unsupported: ADPCM samples"),
                        (0x11, "unsupported: IMA ADPCM samples"), (0x55, "unsupported: MP3 inside WAV"),
                        (0x1234, "unsupported: WAV encoding 0x1234; PCM or float only")]:
        add(f"wav-tag-{tag:#06x}", "wav", riff(fmt(tag=tag, bits=8), chunk(b"data", data16)), reason)
    for bits in (8, 16, 24):
        add(f"wav-float-tag-{bits}-bit", "wav", riff(fmt(tag=3, bits=bits), chunk(b"data", data16)),
            f"unsupported: {bits}-bit float samples; 32 or 64 bits only")
    add("wav-pcm-48-bit", "wav", riff(fmt(bits=48, block_align=12), chunk(b"data", data16)), "unsupported: 48-bit samples; 1 to 32 bits only")
    for compression, reason in [(b"ulaw", "unsupported: \u03bc-law samples"), (b"alaw", "unsupported: A-law samples"),
                                (b"ima4", "unsupported: IMA ADPCM samples"),
                                (b"ACE2", "unsupported: AIFF-C compression 'ACE2'; uncompressed only")]:
        add(f"aifc-{compression.decode()}", "aiff", aiff(comm(frames=100, compression=compression), ssnd(data16[:400]), compressed=True), reason)
    add("aiff-0-bit", "aiff", aiff(comm(frames=100, bits=0), ssnd(data16[:400])), "unsupported: 0-bit samples; 1 to 32 bits only")
    add("aiff-32767-bit", "aiff", aiff(comm(frames=100, bits=32767), ssnd(data16[:400])), "unsupported: 32767-bit samples; 1 to 32 bits only")

    # Headers no recording has.
    add("wav-0-channels", "wav", riff(fmt(channels=0), chunk(b"data", data16)), "damaged: the header gives 0 channels")
    add("wav-65535-channels", "wav", riff(fmt(channels=65535, block_align=2), chunk(b"data", data16)),
        "unsupported: 65535 channels; mono or stereo only")
    add("wav-0-hz", "wav", riff(fmt(rate=0), chunk(b"data", data16)), "damaged: the header gives a sample rate of 0 Hz")
    add("wav-4-ghz", "wav", riff(fmt(rate=4000000000), chunk(b"data", data16)),
        "unsupported sample rate 4000000000 Hz; from 1 Hz to 1 MHz")
    add("wav-huge-rate-and-align", "wav", riff(fmt(rate=0x80000000, block_align=0xFFFF), chunk(b"data", data16)),
        "unsupported sample rate 2147483648 Hz; from 1 Hz to 1 MHz")
    add("aiff-nan-hz", "aiff", aiff(comm(frames=100, rate_bytes=b"\x7f\xff\xc0" + bytes(7)), ssnd(data16[:400])),
        "damaged: the header's sample rate is not a number")
    add("aiff-0-hz", "aiff", aiff(comm(frames=100, rate=0), ssnd(data16[:400])), "damaged: the header gives a sample rate of 0 Hz")
    values = integers(16, frames=100)
    add("aiff-fractional-hz", "aiff", aiff(comm(frames=100, rate=22050.5), ssnd(pack(values, 16, 2, True))), floats_of(values, 16))

    # Structure: chunks that claim more than there is, pipes' sizes, odd orders.
    values = integers(16, frames=2000, seed=3)
    data = chunk(b"data", pack(values, 16, 2))
    good = floats_of(values, 16)
    add("wav-list-past-end", "wav", riff(fmt(), chunk(b"LIST", b"adtl" + bytes(8), size=0x7FFFFFF0)) + data,
        "truncated or damaged: the file ends within its 'LIST' chunk")
    for name in (b"smpl", b"bext", b"cue ", b"inst"):
        add(f"wav-{name.decode().strip()}-claims-2-gib", "wav", riff(fmt(), chunk(name, bytes(36), size=0x7FFFFFFF)),
            f"truncated or damaged: the file ends within its '{name.decode()}' chunk")
    add("wav-chunk-past-riff", "wav", riff(fmt(), chunk(b"junk", bytes(40)), data, size=60),
        "damaged: its 'junk' chunk runs past the end of the RIFF chunk")
    add("wav-list-after-data-past-end", "wav", riff(fmt(), data, chunk(b"LIST", bytes(8), size=0x7FFFFFF0)), good)
    add("wav-data-before-fmt", "wav", riff(data, fmt()), good)
    add("wav-odd-chunk-before-data", "wav", riff(fmt(), chunk(b"note", b"odd"), data), good)
    add("wav-pipe-sizes-ffffffff", "wav", riff(fmt(), chunk(b"data", pack(values, 16, 2), size=0xFFFFFFFF), size=0xFFFFFFFF), good)
    add("wav-pipe-sizes-0", "wav", riff(fmt(), chunk(b"data", pack(values, 16, 2), size=0), size=0), good)
    rf64_body = [fmt(), chunk(b"data", pack(values, 16, 2), size=0xFFFFFFFF)]
    rf64_size = 4 + 36 + sum(map(len, rf64_body))
    ds64 = chunk(b"ds64", struct.pack("<QQQI", rf64_size, len(values) * 4, len(values), 0))
    add("rf64", "wav", riff(ds64, *rf64_body, size=0xFFFFFFFF, mark=b"RF64"), good)
    # The fuzzer's finding: a 64-bit data size whose end wrapped round to the file's start, read again for ever.
    huge = (1 << 64) - 32
    wrap_ds64 = chunk(b"ds64", struct.pack("<QQQI", rf64_size, huge, 0, 0))
    add("rf64-data-size-wraps", "wav", riff(wrap_ds64, chunk(b"data", pack(values, 16, 2), size=0xFFFFFFFF), fmt(), size=0xFFFFFFFF,
                                            mark=b"RF64"), "damaged: the WAV file has no fmt chunk")
    add("rf64-data-size-past-end", "wav", riff(wrap_ds64, *rf64_body, size=0xFFFFFFFF, mark=b"RF64"),
        f"truncated: the file ends before frame {huge // 4} that its header declares")
    add("wav-no-data", "wav", riff(fmt()), "no audio data (the WAV file has no data chunk)")
    add("wav-empty-data", "wav", riff(fmt(), chunk(b"data", b"")), "no audio data")
    add("wav-no-fmt", "wav", riff(data), "damaged: the WAV file has no fmt chunk")
    add("wav-short-fmt", "wav", riff(chunk(b"fmt ", bytes(12)), data), "damaged: the fmt chunk is too short")
    add("wav-data-past-end", "wav", riff(fmt(), chunk(b"data", pack(values, 16, 2)[:4000], size=8000)),
        "truncated: the file ends before frame 2000 that its header declares")
    ssnd_data = ssnd(pack(values, 16, 2, True))
    add("aiff-no-ssnd", "aiff", aiff(comm(frames=2000)), "no audio data (the AIFF file has no SSND chunk)")
    add("aiff-no-frames", "aiff", aiff(comm(frames=0), ssnd_data), "no audio data")
    add("aiff-ssnd-short", "aiff", aiff(comm(frames=3000), ssnd_data),
        "damaged: the SSND chunk holds 2000 of the 3000 frames that the COMM chunk declares")
    add("aiff-ssnd-before-comm", "aiff", aiff(ssnd_data, comm(frames=2000)), good)
    add("aiff-ssnd-offset-past-end", "aiff", aiff(comm(frames=10), ssnd(b"", offset=0)[:8] + struct.pack(">II", 100, 0)),
        "damaged: the SSND chunk's offset lies past its end")
    add("aiff-comm-short", "aiff", aiff(chunk(b"COMM", bytes(10), big_endian=True), ssnd_data), "damaged: the COMM chunk is too short")

    # FLAC at every width the encoder makes, and streams whose frames and header disagree.
    for bits in (4, 8, 12, 16, 20, 24, 28, 32):
        values = integers(bits, frames=10000, seed=200 + bits)
        add(f"flac-{bits}-bit", "flac", flac_encode(values, bits), floats_of(values, bits))
    values = integers(16, frames=20000, seed=5)
    flac16 = flac_encode(values, 16)
    good = floats_of(values, 16)
    add("flac-marked-24-bit", "flac", with_streaminfo(flac16, bits=24),
        "damaged: a frame of 16-bit samples in a stream of 24-bit samples at frame 0")
    add("flac-count-short", "flac", with_streaminfo(flac16, total=1000), good)
    add("flac-no-count-no-md5", "flac", with_streaminfo(flac16, total=0, md5=bytes(16)), good)
    add("flac-count-past-2-32", "flac", with_streaminfo(flac16, total=(1 << 32) + 20000),
        "truncated: the file ends before frame 4294987296 that its header declares")
    add("flac-md5-wrong", "flac", with_streaminfo(flac16, md5=bytes(range(16))),
        "damaged: the audio does not match the checksum in its header")
    cut = flac16[:flac_frame(flac16, 2)] + flac16[flac_frame(flac16, 3):]
    add("flac-frame-missing", "flac", with_streaminfo(cut, total=0, md5=bytes(16)), "damaged: frames are missing from frame 8192")
    tail = integers(16, frames=5000, seed=6)
    for name, other, reason in [
            ("rate", flac_encode(tail, 16, rate=48000), "damaged: a frame at 48000 Hz in a stream at 44100 Hz at frame 20000"),
            ("channels", flac_encode(tail[:, :1], 16), "damaged: a mono frame in a stereo stream at frame 20000"),
            ("bits", flac_encode(tail << 8, 24), "damaged: a frame of 24-bit samples in a stream of 16-bit samples at frame 20000")]:
        joined = with_streaminfo(flac16 + other[flac_first_frame(other):], total=0, md5=bytes(16))
        add(f"flac-{name}-changes", "flac", joined, reason)
    # The fuzzer's finding: libFLAC allocates a seek table's claimed size before reading it.
    claim = flac16[:42] + bytes([3, 0xFF, 0xFF, 0xFF]) + flac16[42:]
    add("flac-seektable-claims-16-mib", "flac", claim, "truncated or damaged: the file ends within its SEEKTABLE block")
    add("flac-junk-before-mark", "flac", b"\x01\x02\x03" + flac16, "not audio (WAV, AIFF or FLAC)")
    # Bytes after the last frame that are no frame, as an ID3v1 tag, are no audio...
    tag = b"TAG" + bytes(125)
    add("flac-id3v1-tag-after", "flac", flac16 + tag, good)
    add("flac-id3v1-tag-after-no-count", "flac", with_streaminfo(flac16 + tag, total=0, md5=bytes(16)), good)
    # ...but a frame's header among them is a frame cut off, which neither a count nor a checksum tells here.
    cut_in_frame = flac16[:flac_frame(flac16, 3) + 100]
    add("flac-cut-in-frame-no-count", "flac", with_streaminfo(cut_in_frame, total=0, md5=bytes(16)),
        "truncated: the file ends within the frame at frame 12288")
    id3 = b"ID3\x04\x00\x00" + bytes([0, 0, 0, 10]) + bytes(10)
    add("flac-after-id3", "flac", id3 + flac16, good)

    return table


def write(folder):
    """The table's files and expectations in folder, listed in cases.tsv."""
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "cases.tsv"), "w", encoding="utf-8") as listing:
        for name, extension, data, expected in cases():
            with open(os.path.join(folder, f"{name}.{extension}"), "wb") as out:
                out.write(data)
            if isinstance(expected, str):
                with open(os.path.join(folder, f"{name}.reason"), "w", encoding="utf-8") as out:
                    out.write(expected)
                listing.write(f"{name}.{extension}\treason\t{name}.reason\n")
            else:
                np.ascontiguousarray(expected, dtype="<f4").tofile(os.path.join(folder, f"{name}.f32"))
                listing.write(f"{name}.{extension}\tfloats\t{name}.f32\n")


def write_files(folder):
    """The table's files alone, as a fuzzer's seeds."""
    os.makedirs(folder, exist_ok=True)
    for name, extension, data, _ in cases():
        with open(os.path.join(folder, f"{name}.{extension}"), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    if sys.argv[1:2] == ["--files"]:
        write_files(sys.argv[2])
    else:
        write(sys.argv[1])
