// web/site/audiofiles.js against corvantis-render itself: the floats it reads
// from each kind of file, the files it refuses and how it says so, and the
// bytes of the WAV files it writes.
//
// Needs CORVANTIS_RENDER (the renderer's binary) and Debian's flac for the
// FLAC inputs. Run: node --no-experimental-fetch --test tests/web/test_audiofiles.mjs

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, describe, test } from "node:test";

import { blockSize, decodeAudioFile, encodeWav, openAudioFile, wavHeader } from "../../web/site/audiofiles.js";

const renderer = process.env.CORVANTIS_RENDER;

if (! renderer)
    throw new Error("CORVANTIS_RENDER must name the corvantis-render binary");

const folder = mkdtempSync(join(tmpdir(), "corvantis-audiofiles-"));
after(() => rmSync(folder, { recursive: true, force: true }));

let fileCount = 0;

function writeTemporary(bytes, extension) {
    const path = join(folder, `input${++fileCount}.${extension}`);
    writeFileSync(path, bytes);
    return path;
}

/** Runs the renderer to completion; its status, standard error, and output file. */
function render(input, args = [], extension = "wav") {
    const output = join(folder, `output${++fileCount}.${extension}`);
    const run = spawnSync(renderer, ["--quiet", "--jobs", "1", ...args, input, output], { encoding: "buffer" });

    if (run.error)
        throw run.error;

    let bytes = null;

    try {
        bytes = new Uint8Array(readFileSync(output));
    } catch {
        bytes = null;
    }

    return { status: run.status, stderr: run.stderr.toString("utf8"), bytes };
}

/** The floats the renderer reads from a file: the effect's dry path alone
    (mix 0 adds zero times the change to each input sample), written as
    32-bit float. */
function rendererFloats(input) {
    const run = render(input, ["--bits", "32f", "--set", "mix=0"]);
    assert.equal(run.status, 0, run.stderr);
    return decodeAudioFile(run.bytes, "rendered").channels;
}

//==============================================================================
// Inputs, written here from integers or floats, independently of the module.

/** A repeatable sequence in [0, 1). */
function randomSource(seed) {
    let state = seed >>> 0;
    return () => {
        state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
        return state / 4294967296;
    };
}

/** Frames x channels of integers of the given width, the extremes included. */
function integerSignal(frames, channels, bits, seed) {
    const random = randomSource(seed);
    const top = 2 ** (bits - 1);
    const values = [];

    for (let i = 0; i < frames * channels; ++i) {
        const wave = Math.sin(i * 0.001) * 0.8 * top + (random() - 0.5) * top * 0.3;
        values.push(i < 4 ? [-top, top - 1, 0, -1][i] : Math.max(-top, Math.min(top - 1, Math.round(wave))));
    }

    return values;
}

/** Floats within ±1, no zero of either sign and no subnormal, which the
    renderer's flush-to-zero arithmetic would change on the dry path. */
function floatSignal(frames, channels, seed) {
    const random = randomSource(seed);
    const values = [1, -1];

    while (values.length < frames * channels)
        values.push(Math.fround((random() * 2 - 1) * 0.999 + 1e-6));

    return values;
}

function littleEndianInteger(value, width) {
    return Array.from({ length: width }, (_, i) => (value >> (8 * i)) & 0xff);
}

function pcmBytes(values, bits, { float = false, bigEndian = false, unsignedBytes = false } = {}) {
    const width = bits / 8;
    const out = new Uint8Array(values.length * width);
    const view = new DataView(out.buffer);

    values.forEach((value, i) => {
        if (float) {
            view.setFloat32(i * width, value, ! bigEndian);
            return;
        }

        const bytes = littleEndianInteger(unsignedBytes ? value + 128 : value, width);
        out.set(bigEndian ? bytes.reverse() : bytes, i * width);
    });

    return out;
}

function chunk(tag, body, bigEndian = false) {
    const out = new Uint8Array(8 + body.length + (body.length & 1));
    out.set([...tag].map((c) => c.charCodeAt(0)));
    new DataView(out.buffer).setUint32(4, body.length, ! bigEndian);
    out.set(body, 8);
    return out;
}

function concat(...parts) {
    const out = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
    let at = 0;

    for (const part of parts) {
        out.set(part, at);
        at += part.length;
    }

    return out;
}

function wavFile({ rate, channels, bits, float = false, values, formatTag = null, dataSize = null }) {
    const fmt = new Uint8Array(16);
    const view = new DataView(fmt.buffer);
    const block = channels * bits / 8;
    view.setUint16(0, formatTag ?? (float ? 3 : 1), true);
    view.setUint16(2, channels, true);
    view.setUint32(4, rate, true);
    view.setUint32(8, rate * block, true);
    view.setUint16(12, block, true);
    view.setUint16(14, bits, true);
    const data = pcmBytes(values, bits, { float, unsignedBytes: bits === 8 });
    const dataChunk = chunk("data", data);

    if (dataSize !== null)
        new DataView(dataChunk.buffer).setUint32(4, dataSize, true);

    const body = concat(new TextEncoder().encode("WAVE"), chunk("fmt ", fmt), dataChunk);
    return concat(chunk("RIFF", body).subarray(0, 8), body);
}

/** An AIFF's 80-bit extended rate, for whole rates. */
function extendedRate(rate) {
    const out = new Uint8Array(10);
    const exponent = Math.floor(Math.log2(rate));
    const view = new DataView(out.buffer);
    view.setUint16(0, 16383 + exponent);
    view.setUint32(2, Math.round(rate * 2 ** (31 - exponent)) >>> 0);
    return out;
}

function aiffFile({ rate, channels, bits, values, compression = null, rateBytes = null }) {
    const frames = values.length / channels;
    const common = new Uint8Array(compression === null ? 18 : 22);
    const view = new DataView(common.buffer);
    view.setUint16(0, channels);
    view.setUint32(2, frames);
    view.setUint16(6, bits);
    common.set(rateBytes ?? extendedRate(rate), 8);

    if (compression !== null)
        common.set([...compression].map((c) => c.charCodeAt(0)), 18);

    const samples = pcmBytes(values, bits, { float: compression === "fl32", bigEndian: compression !== "sowt" });
    const sound = concat(new Uint8Array(8), samples);
    const kind = compression === null ? "AIFF" : "AIFC";
    const body = concat(new TextEncoder().encode(kind), chunk("COMM", common, true), chunk("SSND", sound, true));
    return concat(chunk("FORM", body, true).subarray(0, 8), body);
}

/** A FLAC of the integers, by Debian's flac. */
function flacFile({ rate, channels, bits, values, options = [] }) {
    const raw = writeTemporary(pcmBytes(values, bits), "raw");
    const path = join(folder, `encoded${++fileCount}.flac`);
    const run = spawnSync("flac", ["--silent", "--force", "--force-raw-format", "--endian=little", "--sign=signed",
                                   `--channels=${channels}`, `--bps=${bits}`, `--sample-rate=${rate}`, ...options,
                                   raw, "-o", path]);

    if (run.error || run.status !== 0)
        throw new Error(`flac failed: ${run.error ?? run.stderr}`);

    return new Uint8Array(readFileSync(path));
}

function sameBits(actual, expected) {
    assert.equal(actual.length, expected.length);
    const a = new Uint32Array(actual.buffer, actual.byteOffset, actual.length);
    const b = new Uint32Array(expected.buffer, expected.byteOffset, expected.length);
    const first = a.findIndex((bits, i) => bits !== b[i]);
    assert.equal(first, -1, `sample ${first}: ${actual[first]} where the renderer read ${expected[first]}`);
}

//==============================================================================

const frames = 9001; // three blocks, the last one short

const decodeCases = [
    { name: "WAV 16-bit stereo 44100", ext: "wav", make: () => wavFile({ rate: 44100, channels: 2, bits: 16, values: integerSignal(frames, 2, 16, 1) }) },
    { name: "WAV 16-bit mono 22050", ext: "wav", make: () => wavFile({ rate: 22050, channels: 1, bits: 16, values: integerSignal(frames, 1, 16, 2) }) },
    { name: "WAV 24-bit stereo 48000", ext: "wav", make: () => wavFile({ rate: 48000, channels: 2, bits: 24, values: integerSignal(frames, 2, 24, 3) }) },
    { name: "WAV 24-bit mono 192000", ext: "wav", make: () => wavFile({ rate: 192000, channels: 1, bits: 24, values: integerSignal(frames, 1, 24, 4) }) },
    { name: "WAV 32-bit float stereo 96000", ext: "wav", make: () => wavFile({ rate: 96000, channels: 2, bits: 32, float: true, values: floatSignal(frames, 2, 5) }) },
    { name: "WAV 32-bit float mono 44100", ext: "wav", make: () => wavFile({ rate: 44100, channels: 1, bits: 32, float: true, values: floatSignal(frames, 1, 6) }) },
    { name: "WAV 32-bit integer stereo 48000", ext: "wav", make: () => wavFile({ rate: 48000, channels: 2, bits: 32, values: integerSignal(frames, 2, 32, 7) }) },
    { name: "WAV 8-bit mono 22050", ext: "wav", make: () => wavFile({ rate: 22050, channels: 1, bits: 8, values: integerSignal(frames, 1, 8, 8) }) },
    { name: "AIFF 16-bit stereo 44100", ext: "aif", make: () => aiffFile({ rate: 44100, channels: 2, bits: 16, values: integerSignal(frames, 2, 16, 9) }) },
    { name: "AIFF 24-bit mono 96000", ext: "aif", make: () => aiffFile({ rate: 96000, channels: 1, bits: 24, values: integerSignal(frames, 1, 24, 10) }) },
    { name: "AIFF 8-bit stereo 22050", ext: "aif", make: () => aiffFile({ rate: 22050, channels: 2, bits: 8, values: integerSignal(frames, 2, 8, 11) }) },
    { name: "AIFC sowt 16-bit stereo 48000", ext: "aif", make: () => aiffFile({ rate: 48000, channels: 2, bits: 16, compression: "sowt", values: integerSignal(frames, 2, 16, 12) }) },
    { name: "AIFC fl32 stereo 44100", ext: "aif", make: () => aiffFile({ rate: 44100, channels: 2, bits: 32, compression: "fl32", values: floatSignal(frames, 2, 13) }) },
    { name: "FLAC 16-bit stereo 44100", ext: "flac", make: () => flacFile({ rate: 44100, channels: 2, bits: 16, values: integerSignal(frames, 2, 16, 14) }) },
    { name: "FLAC 16-bit mono 22050", ext: "flac", make: () => flacFile({ rate: 22050, channels: 1, bits: 16, values: integerSignal(frames, 1, 16, 15) }) },
    // Noise that compresses badly: several of libFLAC's 64 KiB buffer fills.
    { name: "FLAC 24-bit stereo 96000, long", ext: "flac", make: () => flacFile({ rate: 96000, channels: 2, bits: 24, values: integerSignal(40000, 2, 24, 16) }) },
    { name: "FLAC 24-bit mono 192000", ext: "flac", make: () => flacFile({ rate: 192000, channels: 1, bits: 24, values: integerSignal(frames, 1, 24, 17) }) },
    { name: "FLAC 24-bit stereo 48000, verbatim and fixed only", ext: "flac", make: () => flacFile({ rate: 48000, channels: 2, bits: 24, values: integerSignal(frames, 2, 24, 18), options: ["--compression-level-0", "--blocksize=1152"] }) },
    { name: "FLAC 16-bit stereo 44100, no length in the header", ext: "flac", make: () => withoutFlacLength(flacFile({ rate: 44100, channels: 2, bits: 16, values: integerSignal(frames, 2, 16, 19) })) },
];

describe("decoding gives the floats the renderer reads", () => {
    for (const { name, ext, make } of decodeCases) {
        test(name, () => {
            const bytes = make();
            const path = writeTemporary(bytes, ext);
            const decoded = decodeAudioFile(bytes, path);
            const expected = rendererFloats(path);
            sameBits(decoded.channels[0], expected[0]);
            sameBits(decoded.channels[1], expected[1]);
        });
    }

    test("the file's description", () => {
        const mono = decodeAudioFile(aiffFile({ rate: 96000, channels: 1, bits: 24, values: integerSignal(100, 1, 24, 20) }), "a.aif");
        assert.deepEqual([mono.format, mono.sampleRate, mono.sourceChannels, mono.bitsPerSample], ["AIFF", 96000, 1, 24]);
        assert.deepEqual(mono.channels[0], mono.channels[1]);

        const stereo = decodeAudioFile(wavFile({ rate: 48000, channels: 2, bits: 32, float: true, values: floatSignal(100, 2, 21) }), "b.wav");
        assert.deepEqual([stereo.format, stereo.sampleRate, stereo.sourceChannels, stereo.bitsPerSample, stereo.floatingPoint],
                         ["WAV", 48000, 2, 32, true]);
    });
});

//==============================================================================

function withoutFlacLength(bytes) {
    const out = bytes.slice();
    // STREAMINFO's 36-bit total: the low nibble of byte 21 and bytes 22 to 25.
    out[21] &= 0xf0;
    out.fill(0, 22, 26);
    return out;
}

/** The offset of the n-th frame's sync code in a FLAC of fixed block size. */
function flacFrameOffset(bytes, n) {
    let found = -1;

    for (let i = 42; i + 1 < bytes.length; ++i) {
        if (bytes[i] === 0xff && bytes[i + 1] === 0xf8 && bytes[i + 4] === (n < 128 ? n : -1)) {
            found = i;
            break;
        }
    }

    assert.ok(found > 0, `no frame ${n}`);
    return found;
}

function flipped(bytes, offset, mask = 0xff) {
    const out = bytes.slice();
    out[offset] ^= mask;
    return out;
}

function floatWavWith(changes, count = frames) {
    const values = floatSignal(count, 2, 30);

    for (const [index, value] of changes)
        values[index] = value;

    return wavFile({ rate: 44100, channels: 2, bits: 32, float: true, values });
}

/** 24 bits of a loud sine and noise: Rice-coded with a large parameter, so
    that a run of zeros is a prefix longer than a residual allows. */
const riceCoded24 = () => {
    const random = randomSource(7);
    const values = Array.from({ length: 60000 }, (_, i) => Math.round(Math.sin(i * 0.003) * 6000000 + (random() * 2 - 1) * 1500000));
    return flacFile({ rate: 48000, channels: 2, bits: 24, values });
};

function zeroed(bytes, from, to) {
    const out = bytes.slice();
    out.fill(0, from, to);
    return out;
}

const stereo16 = () => wavFile({ rate: 44100, channels: 2, bits: 16, values: integerSignal(frames, 2, 16, 31) });
const flac16 = () => flacFile({ rate: 44100, channels: 2, bits: 16, values: integerSignal(20000, 2, 16, 32) });

const refusalCases = [
    { name: "an empty file", ext: "wav", make: () => new Uint8Array(0) },
    { name: "a text file", ext: "wav", make: () => new TextEncoder().encode("these are not the samples you are looking for\n") },
    { name: "a WAV header cut short", ext: "wav", make: () => stereo16().subarray(0, 30) },
    { name: "a WAV without its data", ext: "wav", make: () => stereo16().subarray(0, 44 + 4 * 5000 + 1) },
    { name: "a WAV whose data chunk claims more", ext: "wav", make: () => wavFile({ rate: 44100, channels: 2, bits: 24, values: integerSignal(100, 2, 24, 33), dataSize: 6 * 5000 }) },
    { name: "three channels", ext: "wav", make: () => wavFile({ rate: 44100, channels: 3, bits: 16, values: integerSignal(100, 3, 16, 34) }) },
    { name: "a sample rate above ten million", ext: "wav", make: () => wavFile({ rate: 20000000, channels: 2, bits: 16, values: integerSignal(100, 2, 16, 35) }) },
    { name: "a sample rate of 12345678", ext: "wav", make: () => wavFile({ rate: 12345678, channels: 1, bits: 16, values: integerSignal(100, 1, 16, 36) }) },
    { name: "a compressed WAV", ext: "wav", make: () => wavFile({ rate: 44100, channels: 2, bits: 16, formatTag: 2, values: integerSignal(100, 2, 16, 37) }) },
    // Channel 0 is searched before channel 1: the infinity at 4200 is named, not the NaN at 4100.
    { name: "NaN and infinity in the second block", ext: "wav", make: () => floatWavWith([[2 * 4100 + 1, NaN], [2 * 4200, Infinity]]) },
    { name: "NaN in the first block of a cut file", ext: "wav", make: () => floatWavWith([[2 * 10 + 1, NaN]]).subarray(0, 44 + 8 * 6000) },
    { name: "NaN in the block where the file is cut", ext: "wav", make: () => floatWavWith([[2 * 5000, NaN]]).subarray(0, 44 + 8 * 6000) },
    { name: "an AIFF cut short", ext: "aif", make: () => aiffFile({ rate: 44100, channels: 2, bits: 16, values: integerSignal(frames, 2, 16, 38) }).subarray(0, 20000) },
    { name: "an AIFF whose rate is unreadable", ext: "aif", make: () => aiffFile({ rate: 44100, channels: 2, bits: 16, values: integerSignal(100, 2, 16, 39), rateBytes: new Uint8Array([0x41, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0]) }) },
    { name: "an AIFC of unknown compression", ext: "aif", make: () => aiffFile({ rate: 44100, channels: 2, bits: 16, compression: "ulaw", values: integerSignal(100, 2, 16, 40) }) },
    { name: "a FLAC whose frame 2 has a flipped byte", ext: "flac", make: () => { const f = flac16(); return flipped(f, flacFrameOffset(f, 2) + 40); } },
    { name: "a FLAC whose frame 3 header has a flipped bit", ext: "flac", make: () => { const f = flac16(); return flipped(f, flacFrameOffset(f, 3) + 2, 0x10); } },
    { name: "a FLAC whose frame 1 sync is broken", ext: "flac", make: () => { const f = flac16(); return flipped(f, flacFrameOffset(f, 1) + 1, 0x04); } },
    { name: "a FLAC whose MD5 is wrong", ext: "flac", make: () => flipped(flac16(), 30) },
    { name: "a FLAC with junk before its mark", ext: "flac", make: () => concat(new Uint8Array([1, 2, 3]), flac16()) },
    { name: "a FLAC cut in a frame", ext: "flac", make: () => { const f = flac16(); return f.subarray(0, flacFrameOffset(f, 3) + 100); } },
    { name: "a FLAC cut between frames", ext: "flac", make: () => { const f = flac16(); return f.subarray(0, flacFrameOffset(f, 3)); } },
    // libFLAC refuses the long prefix where it reads whole words of its buffer...
    { name: "a FLAC with a run of zeros in a frame", ext: "flac", make: () => { const f = riceCoded24(); return zeroed(f, flacFrameOffset(f, 2) + 3000, flacFrameOffset(f, 2) + 5000); } },
    // ...but not where the run goes on past its first 64 KiB: there the frame's checksum fails.
    { name: "a FLAC with a run of zeros across libFLAC's first buffer", ext: "flac", make: () => zeroed(riceCoded24(), 65536 - 200, 65536 + 700) },
    // The reader counts the frames for want of a length, with libFLAC's silence for the one missing.
    { name: "a FLAC with a frame cut out and no length or MD5", ext: "flac", make: () => {
        const f = flac16();
        const cut = concat(f.subarray(0, flacFrameOffset(f, 2)), f.subarray(flacFrameOffset(f, 3)));
        return withoutFlacLength(cut).fill(0, 26, 42);
    } },
    { name: "a FLAC header cut short", ext: "flac", make: () => flac16().subarray(0, 20) },
];

describe("refusals carry the renderer's message", () => {
    for (const { name, ext, make } of refusalCases) {
        test(name, () => {
            const bytes = make();
            const path = writeTemporary(bytes, ext);
            const run = render(path, ["--bits", "32f"]);
            assert.equal(run.status, 1, "the renderer refuses it");
            assert.throws(() => decodeAudioFile(bytes, path), (error) => {
                assert.equal(`corvantis-render: ${error.message}\n`, run.stderr);
                return true;
            });
        });
    }

    test("a block-wise read gives the blocks before an early end, then fails as the renderer does", () => {
        const bytes = stereo16().subarray(0, 44 + 4 * 5000);
        const path = writeTemporary(bytes, "wav");
        const run = render(path);
        const blocks = openAudioFile(bytes, path).blocks();
        const first = blocks.next().value;
        assert.deepEqual([first.start, first.channels[0].length], [0, blockSize]);
        assert.throws(() => blocks.next(), (error) => {
            assert.equal(`corvantis-render: ${error.message}\n`, run.stderr);
            return true;
        });
    });
});

//==============================================================================

const effectSettings = [
    ["--set", "drive=60", "--set", "width=170", "--set", "output=9"],
    ["--set", "low=12", "--set", "high=-9", "--set", "mix=40", "--set", "input=-6"],
];

describe("encoding writes the renderer's bytes", () => {
    const inputs = [
        { name: "16-bit stereo", make: () => stereo16() },
        { name: "float mono", make: () => wavFile({ rate: 96000, channels: 1, bits: 32, float: true, values: floatSignal(frames, 1, 41) }) },
    ];

    for (const { name, make } of inputs) {
        for (const settings of effectSettings) {
            test(`${name}, ${settings.filter((_, i) => i % 2).join(" ")}`, () => {
                const path = writeTemporary(make(), "wav");
                const float = render(path, ["--bits", "32f", ...settings]);
                assert.equal(float.status, 0, float.stderr);
                const rendered = decodeAudioFile(float.bytes, "rendered");

                assert.deepEqual(encodeWav(rendered.channels, rendered.sampleRate, "32f"), float.bytes);

                for (const bits of [24, 16]) {
                    const integer = render(path, ["--bits", String(bits), ...settings]);
                    assert.equal(integer.status, 0, integer.stderr);
                    assert.deepEqual(encodeWav(rendered.channels, rendered.sampleRate, bits), integer.bytes, `${bits} bits`);
                }
            });
        }
    }

    test("past 4 GiB of data the header is RF64's, which the reader takes back", () => {
        const count = 2 ** 30; // 8 GiB of float frames
        const header = wavHeader(count, 48000, "32f");
        assert.equal(String.fromCharCode(...header.subarray(0, 4)), "RF64");
        const file = openAudioFile(header, "big.wav");
        assert.deepEqual([file.length, file.sampleRate, file.sourceChannels, file.floatingPoint], [count, 48000, 2, true]);
        assert.equal(wavHeader(count / 2 - 1, 48000, "32f").length, header.length);
    });
});
