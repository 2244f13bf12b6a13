// Audio files read and written as corvantis-render reads and writes them: the
// framework's WAV, AIFF and FLAC readers (libFLAC 1.4.2 beneath the last), its
// WAV writer, and the renderer's checks, in its order and with its messages.
// Runs in a page, a Worker and Node alike: it touches no file system.

/** Frames the renderer reads and processes at a time. Its checks (an early
    end, a sample that is no number) are made a block at a time, so which one
    a file fails first depends on this size. */
export const blockSize = 4096;

const int32Scale = 1 / 2147483648; // the framework's 1.0f / 0x7fffffff, as a float
const float32Bits = new DataView(new ArrayBuffer(4));

//==============================================================================
// The framework's InputStream over bytes in memory: a read past the end gets
// what there is, and a number read short is zero.

class ByteStream {
    constructor(bytes) {
        this.bytes = bytes;
        this.position = 0;
    }

    get length() {
        return this.bytes.length;
    }

    setPosition(position) {
        this.position = Math.max(0, position);
    }

    isExhausted() {
        return this.position >= this.bytes.length;
    }

    /** Advances by what could be read; returns its offset and length. */
    read(count) {
        const start = this.position;
        const got = Math.max(0, Math.min(count, this.bytes.length - start));
        this.position += got;
        return { start, got };
    }

    skip(count) {
        this.read(count);
    }

    readUint(width, bigEndian) {
        const { start, got } = this.read(width);

        if (got !== width)
            return 0;

        let value = 0;

        for (let i = 0; i < width; ++i)
            value = value * 256 + this.bytes[start + (bigEndian ? i : width - 1 - i)];

        return value;
    }

    readInt32(bigEndian = false) {
        return this.readUint(4, bigEndian) | 0;
    }

    readInt16(bigEndian = false) {
        return (this.readUint(2, bigEndian) << 16) >> 16;
    }

    readInt64() {
        const low = this.readUint(4, false), high = this.readUint(4, false);
        return (high | 0) * 4294967296 + low;
    }

    readTag() {
        const { start, got } = this.read(4);
        return got === 4 ? String.fromCharCode(...this.bytes.subarray(start, start + 4)) : "";
    }
}

//==============================================================================
// The WAV reader: its chunk walk, which fields it takes and when it gives up.

function readWavFormat(stream, length, header) {
    const format = stream.readInt16() & 0xffff;
    header.numChannels = stream.readInt16() >>> 0;
    header.sampleRate = stream.readInt32();
    const bytesPerSecond = stream.readInt32();
    stream.skip(2);
    header.bitsPerSample = stream.readInt16() >>> 0;

    if (header.bitsPerSample > 64 && header.sampleRate !== 0) {
        header.bytesPerFrame = Math.trunc(bytesPerSecond / header.sampleRate) | 0;

        if (header.numChannels !== 0)
            header.bitsPerSample = Math.floor((Math.imul(8, header.bytesPerFrame) >>> 0) / header.numChannels);
    } else {
        header.bytesPerFrame = ((Math.imul(header.numChannels, header.bitsPerSample) >>> 0) >>> 3) | 0;
    }

    if (format === 3) {
        header.isFloat = true;
    } else if (format === 0xfffe) {
        readWavExtensible(stream, length, header);
    } else if (oggVorbisTags.has(format)) {
        header.sampleRate = 0; // Ogg Vorbis in a WAV: the reader fails
        return false;
    } else if (format !== 1) {
        header.bytesPerFrame = 0;
    }

    return true;
}

const oggVorbisTags = new Set([0x674f, 0x6750, 0x6751, 0x676f, 0x6770, 0x6771]);

const guidTail = [0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71];
const ambisonicTail = [0x21, 0x07, 0xd3, 0x11, 0x86, 0x44, 0xc8, 0xc1, 0xca, 0x00, 0x00, 0x00];

function readWavExtensible(stream, length, header) {
    if (length < 40) {
        header.bytesPerFrame = 0;
        return;
    }

    stream.skip(4);
    stream.skip(4); // the channel mask: a layout, no bearing on the samples
    const data1 = stream.readUint(4, false);
    const { start, got } = stream.read(12);
    const tail = got === 12 ? Array.from(stream.bytes.subarray(start, start + 12)) : null;
    const matches = (value, expected) => tail !== null && data1 === value && expected.every((b, i) => b === tail[i]);

    if (matches(3, guidTail))
        header.isFloat = true;
    else if (! matches(1, guidTail) && ! matches(1, ambisonicTail))
        header.bytesPerFrame = 0;
}

function parseWav(stream) {
    const header = { format: "WAV", numChannels: 0, sampleRate: 0, bitsPerSample: 0, bytesPerFrame: 0,
                     isFloat: false, bigEndian: false, dataStart: 0, length: 0 };
    const first = stream.readTag();
    let isRF64 = false, end = 0, dataLength = 0;

    if (first === "RF64") {
        stream.skip(4);
        isRF64 = true;
    } else if (first === "RIFF") {
        end = stream.readUint(4, false) + stream.position;
    } else {
        return header;
    }

    const riffStart = stream.position;

    if (stream.readTag() !== "WAVE")
        return header;

    if (isRF64 && stream.readTag() === "ds64") {
        const length = stream.readUint(4, false);

        if (length < 28)
            return header;

        const chunkEnd = stream.position + length + (length & 1);
        end = stream.readInt64() + riffStart;
        dataLength = stream.readInt64();
        stream.setPosition(chunkEnd);
    }

    while (stream.position < end && ! stream.isExhausted()) {
        const type = stream.readTag();
        const length = stream.readUint(4, false);
        let chunkEnd = stream.position + length + (length & 1);

        if (type === "fmt ") {
            if (! readWavFormat(stream, length, header))
                return header;
        } else if (type === "data") {
            if (! isRF64)
                dataLength = length;
            else if (dataLength > 0)
                chunkEnd = stream.position + dataLength + (dataLength & 1);

            header.dataStart = stream.position;
            header.length = header.bytesPerFrame > 0 ? Math.trunc(dataLength / header.bytesPerFrame) : 0;
        } else if (! knownWavChunks.has(type) && chunkEnd <= stream.position) {
            break;
        }

        stream.setPosition(chunkEnd);
    }

    return header;
}

// Chunks the reader takes metadata from: unlike an unknown one, an empty one
// does not end the walk.
const knownWavChunks = new Set(["bext", "smpl", "inst", "INST", "cue ", "axml", "iXML", "LIST", "acid", "Trkn"]);

function wavAccepted(header) {
    return header.sampleRate > 0 && header.numChannels > 0 && header.bytesPerFrame > 0 && header.bitsPerSample <= 32;
}

//==============================================================================
// The AIFF reader, which takes AIFC's NONE, twos, sowt and fl32 too.

function readAiffRate(stream) {
    const { start, got } = stream.read(10);
    const raw = new Uint8Array(10);
    raw.set(stream.bytes.subarray(start, start + got));

    if ((raw[0] & 0x80) !== 0 || raw[0] <= 0x3f || raw[0] > 0x40 || (raw[0] === 0x40 && raw[1] > 0x1c))
        return -1;

    const mantissa = ((raw[2] << 24) | (raw[3] << 16) | (raw[4] << 8) | raw[5]) >>> 0;
    const shift = 16414 - ((raw[0] << 8) | raw[1]);
    return (Math.floor(mantissa / 2 ** shift) >>> 0) | 0;
}

function readAiffCommon(stream, length, header) {
    header.numChannels = stream.readInt16(true) >>> 0;
    header.length = stream.readInt32(true);
    header.bitsPerSample = stream.readInt16(true) >>> 0;
    header.bytesPerFrame = ((Math.imul(header.numChannels, header.bitsPerSample) >>> 0) >>> 3) | 0;
    const rate = readAiffRate(stream);

    if (rate < 0)
        return false;

    header.sampleRate = rate;

    if (length <= 18)
        return true;

    const compression = stream.readTag();

    if (compression === "NONE" || compression === "twos") {
        header.bigEndian = true;
    } else if (compression === "sowt") {
        header.bigEndian = false;
    } else if (compression === "fl32" || compression === "FL32") {
        header.bigEndian = true;
        header.isFloat = true;
    } else {
        header.sampleRate = 0;
        return false;
    }

    return true;
}

function parseAiff(stream) {
    const header = { format: "AIFF", numChannels: 0, sampleRate: 0, bitsPerSample: 0, bytesPerFrame: 0,
                     isFloat: false, bigEndian: true, dataStart: null, length: 0 };

    if (stream.readTag() !== "FORM")
        return header;

    const end = stream.readInt32(true) + stream.position;
    const kind = stream.readTag();

    if (kind !== "AIFF" && kind !== "AIFC")
        return header;

    let hasVersion = false, hasData = false, hasCommon = false;

    while (stream.position < end) {
        const type = stream.readTag();
        const length = stream.readUint(4, true);
        const chunkEnd = stream.position + length;

        if (type === "FVER") {
            hasVersion = true;
            const version = stream.readUint(4, true);

            if (version !== 0 && version !== 0xa2805140)
                break;
        } else if (type === "COMM") {
            hasCommon = true;

            if (! readAiffCommon(stream, length, header))
                break;
        } else if (type === "SSND") {
            hasData = true;
            const offset = stream.readInt32(true);
            header.dataStart = stream.position + 4 + offset;
            header.length = header.bytesPerFrame > 0 ? Math.min(header.length, Math.trunc(length / header.bytesPerFrame)) : 0;
        } else if (! knownAiffChunks.has(type)
                   && ((hasVersion && hasData && hasCommon) || chunkEnd < stream.position || stream.isExhausted())) {
            break;
        }

        stream.setPosition(chunkEnd + (chunkEnd & 1));
    }

    return header;
}

const knownAiffChunks = new Set(["MARK", "COMT", "INST", "basc", "cate"]);

function aiffAccepted(header) {
    return header.sampleRate > 0 && header.numChannels > 0;
}

//==============================================================================
// Samples of WAV and AIFF: each becomes the framework's 32-bit integer (the
// value in the top bits), then a float: the integer rounded to a float and
// scaled by 2^-31, so x / 32768 for 16 bits and x / 8388608 for 24. Float
// files keep their floats; a "float" file of other widths has its integers'
// bits taken as floats, as the framework's reader does.

function pcmIntegerReader(header) {
    const bytes = header.bitsPerSample >>> 3;
    const big = header.bigEndian;
    const at = (data, offset, i) => data[offset + (big ? i : bytes - 1 - i)];

    switch (header.bitsPerSample) {
        case 8:
            return header.format === "WAV" ? (data, o) => (data[o] - 128) << 24 : (data, o) => data[o] << 24;
        case 16:
            return (data, o) => (at(data, o, 0) << 24) | (at(data, o, 1) << 16);
        case 24:
            return (data, o) => (at(data, o, 0) << 24) | (at(data, o, 1) << 16) | (at(data, o, 2) << 8);
        case 32:
            return (data, o) => (at(data, o, 0) << 24) | (at(data, o, 1) << 16) | (at(data, o, 2) << 8) | at(data, o, 3);
        default:
            return null;
    }
}

function pcmSampleReader(header) {
    const integer = pcmIntegerReader(header);

    if (integer === null)
        return null;

    if (header.isFloat && header.bitsPerSample === 32) {
        const little = ! header.bigEndian;
        return (data, o) => {
            for (let i = 0; i < 4; ++i)
                float32Bits.setUint8(i, data[o + i]);
            return float32Bits.getFloat32(0, little);
        };
    }

    if (header.isFloat) {
        return (data, o) => {
            float32Bits.setInt32(0, integer(data, o));
            return float32Bits.getFloat32(0);
        };
    }

    return (data, o) => Math.fround(integer(data, o)) * int32Scale;
}

/** The reader's frames [start, start + frames) of a WAV or AIFF, and whether
    a read came up short, which the renderer takes for a truncated file. */
function readPcmBlock(bytes, header, start, frames, channels) {
    const sample = pcmSampleReader(header);
    const stride = header.bytesPerFrame, width = header.bitsPerSample >>> 3;
    const first = Math.max(0, header.dataStart + start * stride);
    const available = Math.max(0, Math.min(frames, Math.floor((bytes.length - first) / stride)));

    for (let c = 0; c < Math.min(2, header.numChannels); ++c) {
        const out = channels[c];

        // Past the end the block stays zero; the renderer refuses it anyway.
        for (let i = 0; i < available; ++i)
            out[i] = sample(bytes, first + i * stride + c * width);
    }

    return first + frames * stride > bytes.length;
}

//==============================================================================
// The framework's FLAC reader: libFLAC's frames, in the order it gives them,
// each sample shifted up to 32 bits by the header's width.

class FlacReader {
    constructor(bytes) {
        this.decoder = new FlacDecoder(bytes, {
            onStreamInfo: (info) => this.useStreamInfo(info),
            onFrame: (frame, samples) => this.useFrame(frame, samples),
        });
        this.sampleRate = 0;
        this.numChannels = 0;
        this.bitsPerSample = 0;
        this.length = 0;
        this.pending = null;
        this.bufferedStart = 0;
        this.bufferedEnd = 0;
        this.scanning = false;

        this.decoder.processUntilEndOfMetadata();

        if (this.length === 0 && this.sampleRate > 0) {
            // No length in the header: the reader decodes the whole file to count.
            this.scanning = true;
            this.decoder.processUntilEndOfStream();
            this.scanning = false;
            const counted = this.length;
            this.decoder.reset();
            this.decoder.processUntilEndOfMetadata();
            this.length = counted;
        }

        this.decoder.endReported = false; // the renderer's watch starts after the reader is made
    }

    useStreamInfo(info) {
        this.sampleRate = info.sampleRate;
        this.bitsPerSample = info.bitsPerSample;
        this.length = info.totalSamples % 4294967296; // the reader keeps 32 bits of it
        this.numChannels = info.channels;
    }

    useFrame(frame, samples) {
        if (this.scanning) {
            this.length += frame.blocksize;
            return;
        }

        const shift = 32 - this.bitsPerSample;
        this.pending = [];

        for (let c = 0; c < this.numChannels; ++c) {
            let source = samples[c];

            for (let n = c; source === undefined && n > 0;)
                source = samples[--n];

            const shifted = new Int32Array(frame.blocksize);

            for (let i = 0; i < frame.blocksize; ++i)
                shifted[i] = source[i] << shift;

            this.pending.push(shifted);
        }

        this.bufferedEnd = this.bufferedStart + frame.blocksize;
    }

    /** Fills the reservoir from requested on, as the reader's fillReservoir does. */
    fill(requested) {
        if (requested >= this.length) {
            this.bufferedStart = this.bufferedEnd = requested;
            this.pending = null;
            return;
        }

        if (requested < this.bufferedStart || Math.max(this.bufferedEnd, this.bufferedStart + 511) < requested)
            throw new FlacUnreadable(); // a seek, which a sequential render makes only on a broken file

        this.bufferedStart = this.bufferedEnd;
        this.pending = null;
        this.decoder.processSingle();

        if (this.pending === null)
            this.bufferedEnd = this.bufferedStart;
    }

    /** The integers of [start, start + frames), zeros past what the decoder gave. */
    read(start, frames, channels) {
        let next = start;
        const end = start + frames;

        while (next < end) {
            if (this.pending !== null && next >= this.bufferedStart && next < this.bufferedEnd) {
                const until = Math.min(end, this.bufferedEnd);

                for (let c = 0; c < channels.length; ++c)
                    channels[c].set(this.pending[c].subarray(next - this.bufferedStart, until - this.bufferedStart), next - start);

                next = until;
                continue;
            }

            this.fill(next);

            if (this.pending === null || next < this.bufferedStart || next >= this.bufferedEnd)
                break;
        }

        for (const channel of channels)
            channel.fill(0, next - start);
    }

    get endReported() {
        return this.decoder.endReported;
    }
}

/** A file on which the framework's reader would seek, which in a render
    from start to end happens only where libFLAC stopped short of the stream's
    end: such a file is refused rather than guessed at. */
class FlacUnreadable extends Error {
}

/** What the renderer's FlacCheck finds: libFLAC over the whole file, with the
    first error it reports and whether any frame came after it. */
function findFlacDamage(bytes) {
    let declared = 0, decoded = 0, failed = false, decodedAfterError = false, error = 0, errorFrame = 0;
    const decoder = new FlacDecoder(bytes, {
        md5: true,
        onStreamInfo: (info) => { declared = info.totalSamples; },
        onFrame: (frame) => {
            decoded = frame.sampleNumber + frame.blocksize;
            decodedAfterError = failed;
        },
        onError: (status) => {
            if (! failed) {
                failed = true;
                error = status;
                errorFrame = decoded;
            }
        },
    });

    decoder.processUntilEndOfStream();
    const complete = ! failed && (declared === 0 || decoded === declared);
    const checksumMatches = decoder.finish();

    if (failed && (decodedAfterError || error === FlacError.crcMismatch))
        return `${flacStatusText(error)} at frame ${errorFrame}`;

    if (complete && ! checksumMatches)
        return "the audio does not match the checksum in its header";

    return "";
}

//==============================================================================
// The renderer: which reader takes the file, what it refuses, and how.

function formatMark(bytes) {
    if (bytes.length < 4)
        return "";

    const text = String.fromCharCode(...bytes.subarray(0, 4));
    return text === "RIFF" || text === "RF64" ? "WAV" : text === "FORM" ? "AIFF" : text === "fLaC" ? "FLAC" : "";
}

/** C++'s default output of a double (printf's %g), as the framework's String makes it. */
function formatDouble(value) {
    if (! Number.isFinite(value))
        return Number.isNaN(value) ? "nan" : value > 0 ? "inf" : "-inf";

    if (value === 0)
        return Object.is(value, -0) ? "-0" : "0";

    const [mantissa, exponentText] = value.toExponential(5).split("e");
    const exponent = Number(exponentText);
    const trim = (text) => text.includes(".") ? text.replace(/0+$/, "").replace(/\.$/, "") : text;

    if (exponent < -4 || exponent >= 6)
        return `${trim(mantissa)}e${exponent < 0 ? "-" : "+"}${String(Math.abs(exponent)).padStart(2, "0")}`;

    return trim(value.toFixed(5 - exponent));
}

function refuse(name, message) {
    return new Error(`${name}: ${message}`);
}

function createReader(bytes) {
    const wav = parseWav(new ByteStream(bytes));

    if (wavAccepted(wav))
        return wav;

    const aiff = parseAiff(new ByteStream(bytes));

    if (aiffAccepted(aiff))
        return aiff;

    const flac = new FlacReader(bytes);

    if (flac.sampleRate > 0) {
        return { format: "FLAC", flac, numChannels: flac.numChannels, sampleRate: flac.sampleRate,
                 bitsPerSample: flac.bitsPerSample, isFloat: false, length: flac.length };
    }

    return null;
}

function checkReader(header, name, bytes) {
    if (header === null) {
        const mark = formatMark(bytes);
        return refuse(name, mark === "" ? "not audio (WAV, AIFF or FLAC)"
                                        : `truncated or damaged (the ${mark} header cannot be read)`);
    }

    const channels = header.numChannels | 0;

    if (channels < 1 || channels > 2)
        return refuse(name, `unsupported: ${channels} channels; mono or stereo only`);

    if (! (header.sampleRate >= 1 && header.sampleRate <= 10e6))
        return refuse(name, `unsupported sample rate ${formatDouble(header.sampleRate)}`);

    if (header.length < 0)
        return refuse(name, "truncated or damaged (negative length)");

    return null;
}

function checkDecodable(header, name) {
    if (header.format === "FLAC")
        return null;

    // The framework's reader accepts these and then converts nothing: the
    // renderer's output would be the memory's leftovers.
    if (pcmIntegerReader(header) === null || header.bytesPerFrame !== header.numChannels * (header.bitsPerSample >>> 3))
        return refuse(name, `unsupported: ${header.bitsPerSample}-bit samples`);

    // An AIFF with no sound chunk leaves the reader's data offset unset.
    if (header.dataStart === null && header.length > 0)
        return refuse(name, "unsupported: an AIFF without a sound chunk");

    return null;
}

function firstNonFinite(channels, frames) {
    for (const channel of channels)
        for (let i = 0; i < frames; ++i)
            if (! Number.isFinite(channel[i]))
                return i;

    return -1;
}

/**
    Opens an audio file's bytes as the renderer does, and throws, with the
    renderer's message (name first, as it prints it), whatever it refuses
    before reading. The samples then come from blocks(), a block at a time;
    it throws what the renderer refuses on the way (an early end, a sample
    that is no number) at the block where the renderer does.
*/
export function openAudioFile(bytes, name) {
    const header = createReader(bytes);
    const refusal = checkReader(header, name, bytes) ?? checkDecodable(header, name);

    if (refusal !== null)
        throw refusal;

    if (header.format === "FLAC") {
        const damage = findFlacDamage(bytes);

        if (damage !== "")
            throw refuse(name, `damaged: ${damage}`);
    }

    return {
        format: header.format,
        sampleRate: header.sampleRate,
        sourceChannels: header.numChannels,
        bitsPerSample: header.bitsPerSample,
        floatingPoint: header.isFloat,
        length: header.length,
        blocks: () => readBlocks(bytes, header, name),
    };
}

function* readBlocks(bytes, header, name) {
    const flacReader = header.format === "FLAC" ? new FlacReader(bytes) : null;
    const channels = header.numChannels;

    for (let start = 0; start < header.length; start += blockSize) {
        const frames = Math.min(blockSize, header.length - start);
        const block = [new Float32Array(frames), new Float32Array(frames)];
        let truncated;

        if (flacReader !== null) {
            truncated = readFlacBlock(flacReader, start, frames, channels, block, name);
        } else {
            truncated = readPcmBlock(bytes, header, start, frames, block);
        }

        if (truncated)
            throw refuse(name, `truncated: the file ends before frame ${header.length} that its header declares`);

        if (channels === 1)
            block[1].set(block[0]);

        if (header.isFloat) {
            const frame = firstNonFinite(block, frames);

            if (frame >= 0)
                throw refuse(name, `a sample is not a finite number (NaN or infinite) at frame ${start + frame}`);
        }

        yield { start, channels: block };
    }
}

function readFlacBlock(reader, start, frames, channels, block, name) {
    const integers = Array.from({ length: channels }, () => new Int32Array(frames));

    try {
        reader.read(start, frames, integers);
    } catch (error) {
        if (error instanceof FlacUnreadable)
            throw refuse(name, "unsupported: a FLAC stream the framework's reader cannot follow");
        throw error;
    }

    for (let c = 0; c < channels; ++c)
        for (let i = 0; i < frames; ++i)
            block[c][i] = Math.fround(integers[c][i]) * int32Scale;

    return reader.endReported;
}

/**
    The whole of an audio file as the renderer reads it: two channels of
    floats (a mono file's one twice), or the renderer's refusal as an Error.
*/
export function decodeAudioFile(bytes, name) {
    const file = openAudioFile(bytes, name);
    const left = new Float32Array(file.length), right = new Float32Array(file.length);

    for (const { start, channels } of file.blocks()) {
        left.set(channels[0], start);
        right.set(channels[1], start);
    }

    return {
        sampleRate: file.sampleRate,
        channels: [left, right],
        sourceChannels: file.sourceChannels,
        bitsPerSample: file.bitsPerSample,
        floatingPoint: file.floatingPoint,
        format: file.format,
    };
}

//==============================================================================
// The framework's WAV writer, as the renderer drives it: stereo, no metadata.

const subFormatTail = [0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71];

function bitsOf(format) {
    if (format === "32f")
        return 32;
    if (format === 24 || format === 16)
        return format;
    throw new Error(`encodeWav: bits must be "32f", 24 or 16, not ${format}`);
}

/**
    The header the writer leaves before frames stereo frames: 104 bytes, a
    JUNK chunk holding the room an RF64 header needs, or that header itself
    once the data reaches 4 GiB.
*/
export function wavHeader(frames, sampleRate, format) {
    const bits = bitsOf(format);
    const bytesPerFrame = 2 * bits / 8;
    const dataSize = bytesPerFrame * frames;
    const isRF64 = dataSize >= 4294967296;
    const riffSize = 96 + dataSize + (dataSize & 1) + ((96 + dataSize + (dataSize & 1)) & 1);
    const header = new Uint8Array(104);
    const view = new DataView(header.buffer);
    let at = 0;
    const tag = (text) => { for (const c of text) header[at++] = c.charCodeAt(0); };
    const u16 = (value) => { view.setUint16(at, value & 0xffff, true); at += 2; };
    const u32 = (value) => { view.setUint32(at, value >>> 0, true); at += 4; };
    const u64 = (value) => { u32(value % 4294967296); u32(Math.floor(value / 4294967296)); };

    tag(isRF64 ? "RF64" : "RIFF");
    u32(isRF64 ? 0xffffffff : riffSize);
    tag("WAVE");

    if (isRF64) {
        tag("ds64");
        u32(28);
        u64(riffSize);
        u64(dataSize);
        at += 12;
        tag("fmt ");
        u32(40);
        u16(0xfffe);
    } else {
        tag("JUNK");
        u32(52);
        at += 52;
        tag("fmt ");
        u32(16);
        u16(bits < 32 ? 1 : 3);
    }

    u16(2);
    u32(Math.trunc(sampleRate));
    u32(Math.trunc(bytesPerFrame * sampleRate));
    u16(bytesPerFrame);
    u16(bits);

    if (isRF64) {
        u16(22);
        u16(bits);
        u32(0);
        u32(bits < 32 ? 1 : 3);
        for (const b of subFormatTail)
            header[at++] = b;
    }

    tag("data");
    u32(isRF64 ? 0xffffffff : dataSize);
    return header;
}

/** The framework's float to integer: clipped at ±1, scaled by 0x7fffffff
    and rounded (ties to even) in double precision by its roundToInt, which
    adds 1.5 * 2^52 and keeps the low 32 bits. A NaN passes the clip; its
    low bits are the float's lowest three payload bits, moved up by 29. */
function toInt32(sample, bits) {
    if (sample <= -1)
        return -2147483648;
    if (sample >= 1)
        return 2147483647;
    if (Number.isNaN(sample))
        return (bits & 7) << 29;

    const scaled = 2147483647 * sample;
    return ((scaled + 6755399441055744) - 6755399441055744) | 0;
}

function bitsView(samples) {
    return new Uint32Array(samples.buffer, samples.byteOffset, samples.length);
}

/** The interleaved sample bytes the writer makes of two channels: a float's
    own bits for 32f, else its integer's top bits. */
export function wavData(left, right, format) {
    const bits = bitsOf(format);
    const frames = left.length;
    const out = new Uint8Array(frames * 2 * bits / 8);
    const view = new DataView(out.buffer);
    const sources = [left, right].map((channel) => {
        const floats = channel instanceof Float32Array ? channel : Float32Array.from(channel);
        return [floats, bitsView(floats)];
    });
    const width = bits / 8;

    for (let i = 0; i < frames; ++i) {
        for (let c = 0; c < 2; ++c) {
            const [samples, raw] = sources[c];
            const at = (2 * i + c) * width;

            if (bits === 32) {
                view.setUint32(at, raw[i], true);
                continue;
            }

            const value = toInt32(samples[i], raw[i]) >> (32 - bits);

            for (let b = 0; b < width; ++b)
                out[at + b] = (value >> (8 * b)) & 0xff;
        }
    }

    return out;
}

/** A whole WAV file's bytes, as corvantis-render --bits 32f (or 24, 16) writes them. */
export function encodeWav(channels, sampleRate, format) {
    const [left, right] = channels;
    const header = wavHeader(left.length, sampleRate, format);
    const data = wavData(left, right, format);
    const file = new Uint8Array(header.length + data.length);
    file.set(header);
    file.set(data, header.length);
    return file;
}

//==============================================================================
// FLAC, decoded as libFLAC 1.4.2 decodes it, which the renderer links: not
// only the samples of a sound file but, for a damaged one, which error it
// reports first and whether it finds a frame after it. That depends on how
// libFLAC resynchronises, and so on its bit reader's buffer: 64 KiB filled
// from the stream, of which whole 64-bit words and a partial tail differ
// (a long Rice prefix is an error only in whole words). The buffer is kept
// here as the file offsets it covers.

const FlacState = Object.freeze({
    searchMetadata: 0, readMetadata: 1, searchSync: 2, readFrame: 3, end: 4, aborted: 5, broken: 6,
});

const FlacError = Object.freeze({ lostSync: 0, badHeader: 1, crcMismatch: 2, unparseable: 3, badMetadata: 4 });

/** The renderer's words for libFLAC's errors (FlacCheck's describe). */
function flacStatusText(status) {
    switch (status) {
        case FlacError.lostSync: return "lost sync (bytes that are no frame)";
        case FlacError.badHeader: return "a frame header that cannot be read";
        case FlacError.crcMismatch: return "a frame's checksum does not match";
        case FlacError.unparseable: return "a frame this decoder cannot parse";
        case FlacError.badMetadata: return "metadata that cannot be read";
        default: return "a frame that cannot be decoded";
    }
}

const bufferBytes = 65536;

function makeCrcTable(polynomial, width) {
    const table = new Uint16Array(256);
    const top = 1 << (width - 1), mask = (1 << width) - 1;

    for (let i = 0; i < 256; ++i) {
        let crc = i << (width - 8);

        for (let bit = 0; bit < 8; ++bit)
            crc = crc & top ? ((crc << 1) ^ polynomial) & mask : (crc << 1) & mask;

        table[i] = crc;
    }

    return table;
}

const crc8Table = makeCrcTable(0x07, 8);
const crc16Table = makeCrcTable(0x8005, 16);

function crc8(bytes, length) {
    let crc = 0;

    for (let i = 0; i < length; ++i)
        crc = crc8Table[crc ^ bytes[i]];

    return crc;
}

function crc16(crc, bytes, from, to) {
    for (let i = from; i < to; ++i)
        crc = ((crc << 8) & 0xffff) ^ crc16Table[(crc >> 8) ^ bytes[i]];

    return crc;
}

function silog2(value) {
    if (value === 0)
        return 0;
    if (value === -1)
        return 2;

    const magnitude = value < 0 ? -(value + 1) : value;
    return 31 - Math.clz32(magnitude) + 2;
}

const frameRates = [0, 88200, 176400, 192000, 8000, 16000, 22050, 24000, 32000, 44100, 48000, 96000];
const frameBits = [0, 8, 12, 0, 16, 20, 24, 32];

/** A frame header's third byte: the block size and rate, or where they come
    later (hints); null for the rate code that makes a bad header. */
function decodeSizeAndRate(byte, header, info) {
    const sizeCode = byte >> 4, rateCode = byte & 0x0f;
    let unparseable = false, blocksizeHint = 0, rateHint = 0;

    if (sizeCode === 0)
        unparseable = true;
    else if (sizeCode === 1)
        header.blocksize = 192;
    else if (sizeCode <= 5)
        header.blocksize = 576 << (sizeCode - 2);
    else if (sizeCode <= 7)
        blocksizeHint = sizeCode;
    else
        header.blocksize = 256 << (sizeCode - 8);

    if (rateCode === 0) {
        if (info !== null)
            header.sampleRate = info.sampleRate;
        else
            unparseable = true;
    } else if (rateCode <= 11) {
        header.sampleRate = frameRates[rateCode];
    } else if (rateCode <= 14) {
        rateHint = rateCode;
    } else {
        return null;
    }

    return { unparseable, blocksizeHint, rateHint };
}

/** A frame header's fourth byte: channels, their coding and the sample
    width. Whether it makes the frame unparseable. */
function decodeChannelsAndBits(byte, header, info) {
    const channelCode = byte >> 4, bitsCode = (byte & 0x0e) >> 1;
    let unparseable = false;

    if (channelCode & 8) {
        header.channels = 2;

        if ((channelCode & 7) <= 2)
            header.assignment = (channelCode & 7) + 1;
        else
            unparseable = true;
    } else {
        header.channels = channelCode + 1;
        header.assignment = 0;
    }

    if (bitsCode === 0) {
        if (info !== null)
            header.bitsPerSample = info.bitsPerSample;
        else
            unparseable = true;
    } else if (bitsCode === 3) {
        unparseable = true;
    } else {
        header.bitsPerSample = frameBits[bitsCode];
    }

    return unparseable;
}

class FlacDecoder {
    constructor(bytes, { onStreamInfo = () => {}, onFrame = () => {}, onError = () => {}, md5 = false } = {}) {
        this.bytes = bytes;
        this.onStreamInfo = onStreamInfo;
        this.onFrame = onFrame;
        this.onError = onError;
        this.md5Wanted = md5;
        this.endReported = false;
        this.cached = false;
        this.lookahead = 0;
        this.warmup = [0, 0];
        this.streamInfo = null;
        this.outputs = [];
        this.capacity = 0;
        this.sideAllocated = false;
        this.side = new Float64Array(0);
        this.residual = new Int32Array(0);
        this.md5 = null;
        this.rewindTo(0);
        this.restart();
    }

    //--------------------------------------------------------------------------
    // The stream and the bit reader's buffer.

    rewindTo(offset) {
        this.streamPosition = offset;
        this.bufferStart = this.bufferEnd = offset;
        this.position = offset * 8;
        this.syncInBuffer = -1;
    }

    restart() {
        this.state = FlacState.searchMetadata;
        this.hasStreamInfo = false;
        this.doMd5 = this.md5Wanted;
        this.md5 = new Md5();
        this.fixedBlockSize = this.nextFixedBlockSize = 0;
        this.lastSync = 0;
        this.lastFrame = null;
    }

    /** libFLAC's read callback over the framework's stream: the stream's end
        reported, as its isExhausted, before any read that finds nothing. */
    readFromStream(wanted) {
        if (this.streamPosition >= this.bytes.length) {
            this.endReported = true;
            this.state = FlacState.end;
            return -1;
        }

        const got = Math.min(wanted, this.bytes.length - this.streamPosition);
        this.streamPosition += got;
        return got;
    }

    refill() {
        this.syncInBuffer = -1;
        const consumedWords = Math.floor((this.position - this.bufferStart * 8) / 64);
        this.bufferStart += consumedWords * 8;
        const wanted = bufferBytes - (this.bufferEnd - this.bufferStart);

        if (wanted === 0)
            return false;

        const got = this.readFromStream(wanted);

        if (got < 0)
            return false;

        this.bufferEnd += got;
        return true;
    }

    wholeWordsEnd() {
        return (this.bufferStart + ((this.bufferEnd - this.bufferStart) & ~7)) * 8;
    }

    ensure(bits) {
        while (this.bufferEnd * 8 - this.position < bits)
            if (! this.refill())
                return false;

        return true;
    }

    take(count) {
        const bytes = this.bytes;
        let index = Math.floor(this.position / 8);
        const offset = this.position - index * 8;
        const first = 8 - offset;
        let value = bytes[index] & (0xff >> offset);
        this.position += count;

        if (count <= first)
            return value >> (first - count);

        let remaining = count - first;
        ++index;

        for (; remaining >= 8; remaining -= 8)
            value = value * 256 + bytes[index++];

        return remaining > 0 ? value * (1 << remaining) + (bytes[index] >> (8 - remaining)) : value;
    }

    /** Unsigned bits (up to 32), or -1 where the stream ended. */
    readBits(count) {
        if (count === 0)
            return 0;

        return this.ensure(count) ? this.take(count) : -1;
    }

    /** Signed bits (up to 33), or null where the stream ended. */
    readSigned(count) {
        if (count < 1)
            return null;

        let value;

        if (count > 32) {
            const high = this.readBits(count - 32);
            const low = high < 0 ? -1 : this.readBits(32);

            if (low < 0)
                return null;

            value = high * 4294967296 + low;
        } else {
            value = this.readBits(count);

            if (value < 0)
                return null;
        }

        return value >= 2 ** (count - 1) ? value - 2 ** count : value;
    }

    byteAligned() {
        return this.position % 8 === 0;
    }

    /** The first set bit in [from, end), or -1. */
    findSetBit(from, end) {
        const bytes = this.bytes;
        let index = Math.floor(from / 8);
        const offset = from - index * 8;
        let byte = bytes[index] & (0xff >> offset);

        while (byte === 0) {
            ++index;

            if (index * 8 >= end)
                return -1;

            byte = bytes[index];
        }

        const found = index * 8 + Math.clz32(byte) - 24;
        return found < end ? found : -1;
    }

    readUnary() {
        let count = 0;

        for (;;) {
            const end = this.bufferEnd * 8;

            if (this.position < end) {
                const found = this.findSetBit(this.position, end);

                if (found >= 0) {
                    count += found - this.position;
                    this.position = found + 1;
                    return count;
                }

                count += end - this.position;
                this.position = end;
            }

            if (! this.refill())
                return -1;
        }
    }

    wordIsWhole() {
        return Math.floor((this.position - this.bufferStart * 8) / 64) < ((this.bufferEnd - this.bufferStart) >> 3);
    }

    /** skip_byte_block_aligned_no_crc, or with out, read_byte_block_aligned_no_crc. */
    skipBytes(count, out = null) {
        let at = 0;
        const keep = (value) => { if (out !== null) out[at++] = value; };

        for (; count > 0 && (this.position - this.bufferStart * 8) % 64 !== 0; --count) {
            const value = this.readBits(8);

            if (value < 0)
                return false;

            keep(value);
        }

        while (count >= 8) {
            if (this.wordIsWhole()) {
                for (let i = 0; i < 8; ++i)
                    keep(this.take(8));

                count -= 8;
            } else if (! this.refill()) {
                return false;
            }
        }

        for (; count > 0; --count) {
            const value = this.readBits(8);

            if (value < 0)
                return false;

            keep(value);
        }

        return true;
    }

    decodePosition() {
        return this.streamPosition - (this.bufferEnd * 8 - this.position) / 8;
    }

    error(status) {
        this.onError(status);
    }

    //--------------------------------------------------------------------------
    // The processing loops, as libFLAC's.

    processUntilEndOfMetadata() {
        for (;;) {
            switch (this.state) {
                case FlacState.searchMetadata:
                    if (! this.findMetadata())
                        return false;
                    break;
                case FlacState.readMetadata:
                    if (! this.readMetadata())
                        return false;
                    break;
                case FlacState.searchSync:
                case FlacState.readFrame:
                case FlacState.end:
                case FlacState.aborted:
                    return true;
                default:
                    return false;
            }
        }
    }

    processSingle() {
        for (;;) {
            switch (this.state) {
                case FlacState.searchMetadata:
                    if (! this.findMetadata())
                        return false;
                    break;
                case FlacState.readMetadata:
                    return this.readMetadata();
                case FlacState.searchSync:
                    if (! this.frameSync())
                        return true;
                    break;
                case FlacState.readFrame: {
                    const frame = this.readFrame();

                    if (frame === false)
                        return false;
                    if (frame === "frame")
                        return true;
                    break;
                }
                case FlacState.end:
                case FlacState.aborted:
                    return true;
                default:
                    return false;
            }
        }
    }

    processUntilEndOfStream() {
        for (;;) {
            switch (this.state) {
                case FlacState.searchMetadata:
                    if (! this.findMetadata())
                        return false;
                    break;
                case FlacState.readMetadata:
                    if (! this.readMetadata())
                        return false;
                    break;
                case FlacState.searchSync:
                    if (! this.frameSync())
                        return true;
                    break;
                case FlacState.readFrame:
                    if (this.readFrame() === false)
                        return false;
                    break;
                case FlacState.end:
                case FlacState.aborted:
                    return true;
                default:
                    return false;
            }
        }
    }

    /** FLAC__stream_decoder_reset: back to the start of the stream. */
    reset() {
        this.rewindTo(0);
        this.restart();
    }

    /** FLAC__stream_decoder_finish: whether the audio's MD5 matches the header's. */
    finish() {
        const digest = this.md5.digest();

        if (! this.doMd5 || this.streamInfo === null)
            return true;

        return digest.every((b, i) => b === this.streamInfo.md5[i]);
    }

    //--------------------------------------------------------------------------
    // Metadata.

    nextByte() {
        if (this.cached) {
            this.cached = false;
            return this.lookahead;
        }

        return this.readBits(8);
    }

    findMetadata() {
        const mark = [0x66, 0x4c, 0x61, 0x43], id3 = [0x49, 0x44, 0x33];
        let first = true, id = 0;

        for (let i = 0; i < 4;) {
            let x = this.nextByte();

            if (x < 0)
                return false;

            if (x === mark[i]) {
                first = true;
                ++i;
                id = 0;
                continue;
            }

            if (id >= 3)
                return false;

            if (x === id3[id]) {
                ++id;
                i = 0;

                if (id === 3 && ! this.skipId3())
                    return false;

                continue;
            }

            id = 0;

            if (x === 0xff) {
                this.warmup[0] = x;
                x = this.readBits(8);

                if (x < 0)
                    return false;

                if (x === 0xff) {
                    this.lookahead = x;
                    this.cached = true;
                } else if (x >> 1 === 0x7c) {
                    this.warmup[1] = x;
                    this.state = FlacState.readFrame;
                    return true;
                }
            }

            i = 0;

            if (first) {
                this.error(FlacError.lostSync);
                first = false;
            }
        }

        this.state = FlacState.readMetadata;
        return true;
    }

    skipId3() {
        if (this.readBits(24) < 0)
            return false;

        let skip = 0;

        for (let i = 0; i < 4; ++i) {
            const x = this.readBits(8);

            if (x < 0)
                return false;

            skip = skip * 128 + (x & 0x7f);
        }

        return this.skipBytes(skip);
    }

    readMetadata() {
        const isLast = this.readBits(1);
        const type = isLast < 0 ? -1 : this.readBits(7);
        const length = type < 0 ? -1 : this.readBits(24);

        if (length < 0)
            return false;

        if (type === 0) {
            if (! this.readStreamInfo(length))
                return false;
        } else if (type === 3) {
            if (! this.readSeekTable(length))
                return false;
        } else {
            let remaining = length;

            if (type === 2) {
                if (! this.skipBytes(4, new Uint8Array(4)))
                    return false;

                if (remaining < 4) {
                    this.state = FlacState.broken;
                    return false;
                }

                remaining -= 4;
            }

            // The decoder is told of no other block, so it skips each.
            if (! this.skipBytes(remaining))
                return false;
        }

        if (isLast)
            this.state = FlacState.searchSync;

        return true;
    }

    readStreamInfo(length) {
        const fields = [16, 16, 24, 24, 20, 3, 5].map((bits) => this.readBits(bits));

        if (fields.some((value) => value < 0))
            return false;

        const high = this.readBits(4), low = high < 0 ? -1 : this.readBits(32);

        if (low < 0)
            return false;

        const md5 = new Uint8Array(16);

        if (! this.skipBytes(16, md5) || length < 34 || ! this.skipBytes(length - 34))
            return false;

        this.streamInfo = {
            minBlocksize: fields[0], maxBlocksize: fields[1], sampleRate: fields[4],
            channels: fields[5] + 1, bitsPerSample: fields[6] + 1, totalSamples: high * 4294967296 + low, md5,
        };
        this.hasStreamInfo = true;

        if (md5.every((b) => b === 0))
            this.doMd5 = false;

        this.onStreamInfo(this.streamInfo);
        return true;
    }

    readSeekTable(length) {
        const points = Math.floor(length / 18);

        for (let i = 0; i < points; ++i)
            for (const bits of [32, 32, 32, 32, 16])
                if (this.readBits(bits) < 0)
                    return false;

        return this.skipBytes(length - points * 18);
    }

    //--------------------------------------------------------------------------
    // Frames.

    frameSync() {
        if (! this.byteAligned() && this.readBits(8 - this.position % 8) < 0)
            return false;

        let first = true;

        for (;;) {
            let x = this.nextByte();

            if (x < 0)
                return false;

            if (x === 0xff) {
                this.warmup[0] = x;
                x = this.readBits(8);

                if (x < 0)
                    return false;

                if (x === 0xff) {
                    this.lookahead = x;
                    this.cached = true;
                } else if (x >> 1 === 0x7c) {
                    this.warmup[1] = x;
                    this.state = FlacState.readFrame;
                    this.syncInBuffer = this.position / 8;
                    this.lastSync = this.decodePosition();
                    return true;
                }
            }

            if (first) {
                this.error(FlacError.lostSync);
                first = false;
            }
        }
    }

    /** read_frame_: false where decoding stops, "frame" for a frame written,
        otherwise true. */
    readFrame() {
        this.sideInUse = false;
        const crcStart = this.position / 8;
        const header = this.readFrameHeader();

        if (header === null)
            return false;

        if (this.state === FlacState.searchSync)
            return true;

        this.allocate(header.blocksize, header.channels, header.bitsPerSample);

        for (let channel = 0; channel < header.channels; ++channel) {
            const bps = header.bitsPerSample + (this.isSideChannel(header.assignment, channel) ? 1 : 0);

            if (! this.readSubframe(header, channel, bps)) {
                if (this.state === FlacState.end)
                    break;

                return false;
            }
        }

        if (this.state !== FlacState.end && ! this.readZeroPadding())
            return false;

        this.checkFooter(header, crcStart);

        if (! this.padMissingFrames(header))
            return false;

        if (this.state === FlacState.searchSync || this.state === FlacState.end) {
            this.rewindAfterSync();
            this.state = FlacState.searchSync;
            return true;
        }

        if (this.nextFixedBlockSize)
            this.fixedBlockSize = this.nextFixedBlockSize;

        this.writeFrame(header, this.outputs);
        this.state = FlacState.searchSync;
        return "frame";
    }

    isSideChannel(assignment, channel) {
        return (assignment === 1 && channel === 1) || (assignment === 2 && channel === 0) || (assignment === 3 && channel === 1);
    }

    /** allocate_output_: buffers kept while they are large enough, else all
        made anew for this frame's channels (the framework's reader may look
        at a channel the frame lacks, and sees what the buffer holds). */
    allocate(blocksize, channels, bps) {
        if (blocksize <= this.capacity && channels <= this.outputs.length && (bps < 32 || this.sideAllocated))
            return;

        this.outputs = Array.from({ length: channels }, () => new Int32Array(blocksize));
        this.residual = new Int32Array(blocksize);
        this.side = new Float64Array(blocksize);
        this.sideAllocated = bps === 32;
        this.capacity = blocksize;
    }

    checkFooter(header, crcStart) {
        let footer = -1;
        let crc = 0;

        if (this.state === FlacState.readFrame) {
            crc = crc16(crc16(0, this.warmup, 0, 2), this.bytes, crcStart, this.position / 8);
            footer = this.readBits(16);
        }

        if (this.state !== FlacState.readFrame)
            return;

        if (footer !== crc) {
            this.error(FlacError.crcMismatch);
            this.state = FlacState.searchSync;
            return;
        }

        this.undoChannelCoding(header);

        for (let channel = 0; channel < header.channels; ++channel) {
            const shift = 32 - header.bitsPerSample;
            const low = -2147483648 >> shift, high = 2147483647 >> shift;
            const output = this.outputs[channel];

            for (let i = 0; i < header.blocksize; ++i) {
                if (output[i] < low || output[i] > high) {
                    this.error(FlacError.crcMismatch);
                    this.state = FlacState.searchSync;
                    break;
                }
            }
        }
    }

    /** libFLAC's silence for frames missing between two that decoded. */
    padMissingFrames(header) {
        const last = this.lastFrame;

        if (last === null || this.state !== FlacState.readFrame || last.sampleNumber + last.blocksize >= header.sampleNumber)
            return true;

        let needed = (header.sampleNumber - (last.sampleNumber + last.blocksize)) % 4294967296;

        if (last.sampleRate !== header.sampleRate || last.channels !== header.channels
            || last.bitsPerSample !== header.bitsPerSample || last.blocksize < 16)
            return true;

        const empty = { ...last };
        needed = Math.min(needed, 5 * empty.sampleRate, 50 * empty.blocksize);

        while (needed > 0) {
            empty.sampleNumber += empty.blocksize;

            if (needed < empty.blocksize)
                empty.blocksize = needed;

            needed -= empty.blocksize;
            this.allocate(empty.blocksize, empty.channels, empty.bitsPerSample);

            for (let c = 0; c < empty.channels; ++c)
                this.outputs[c].fill(0, 0, empty.blocksize);

            this.writeFrame({ ...empty }, this.outputs);
        }

        return true;
    }

    rewindAfterSync() {
        if (this.syncInBuffer >= 0) {
            this.position = (this.syncInBuffer + 1) * 8;
            return;
        }

        this.position = this.bufferStart * 8;

        if (this.lastSync !== 0)
            this.rewindTo(this.lastSync);
    }

    writeFrame(header, outputs) {
        this.lastFrame = { ...header };

        if (! this.hasStreamInfo)
            this.doMd5 = false;

        if (this.doMd5)
            this.md5.updateSamples(outputs, header.channels, header.blocksize, (header.bitsPerSample + 7) >> 3);

        this.onFrame(header, outputs);
    }

    readFrameHeader() {
        const raw = [this.warmup[0], this.warmup[1]];
        const info = this.hasStreamInfo ? this.streamInfo : null;
        const header = this.frameHeader ?? (this.frameHeader = { blocksize: 0, sampleRate: 0, channels: 0, assignment: 0,
                                                                  bitsPerSample: 0, sampleNumber: 0 });
        let unparseable = (raw[1] & 0x02) !== 0;

        for (let i = 0; i < 2; ++i) {
            const x = this.readBits(8);

            if (x < 0)
                return null;

            if (x === 0xff)
                return this.badHeader(x);

            raw.push(x);
        }

        const codes = decodeSizeAndRate(raw[2], header, info);

        if (codes === null)
            return this.badHeader(-1);

        const { blocksizeHint, rateHint } = codes;
        unparseable = codes.unparseable || decodeChannelsAndBits(raw[3], header, info) || unparseable;

        if (raw[3] & 0x01)
            unparseable = true;

        const variable = (raw[1] & 0x01) !== 0 || (info !== null && info.minBlocksize !== info.maxBlocksize);
        const number = this.readUtf8(raw, variable);

        if (number === null)
            return null;

        if (number < 0)
            return this.badHeader(raw[raw.length - 1]);

        let frameNumber = -1;

        if (variable)
            header.sampleNumber = number;
        else
            frameNumber = number;

        if (blocksizeHint) {
            let x = this.readBits(8);

            if (x < 0)
                return null;

            raw.push(x);

            if (blocksizeHint === 7) {
                const low = this.readBits(8);

                if (low < 0)
                    return null;

                raw.push(low);
                x = (x << 8) | low;
            }

            header.blocksize = x + 1;
        }

        if (rateHint) {
            let x = this.readBits(8);

            if (x < 0)
                return null;

            raw.push(x);

            if (rateHint !== 12) {
                const low = this.readBits(8);

                if (low < 0)
                    return null;

                raw.push(low);
                x = (x << 8) | low;
            }

            header.sampleRate = rateHint === 12 ? x * 1000 : rateHint === 13 ? x : x * 10;
        }

        const check = this.readBits(8);

        if (check < 0)
            return null;

        if (crc8(raw, raw.length) !== check)
            return this.badHeader(-1);

        this.nextFixedBlockSize = 0;

        if (frameNumber >= 0) {
            if (this.fixedBlockSize) {
                header.sampleNumber = this.fixedBlockSize * frameNumber;
            } else if (info !== null) {
                if (info.minBlocksize === info.maxBlocksize) {
                    header.sampleNumber = info.minBlocksize * frameNumber;
                    this.nextFixedBlockSize = info.maxBlocksize;
                } else {
                    unparseable = true;
                }
            } else if (frameNumber === 0) {
                header.sampleNumber = 0;
                this.nextFixedBlockSize = header.blocksize;
            } else {
                header.sampleNumber = header.blocksize * frameNumber;
            }
        }

        if (unparseable) {
            this.error(FlacError.unparseable);
            this.state = FlacState.searchSync;
        }

        return header;
    }

    /** A header that cannot be read: back to the search, with the byte to
        look at again (the sync's own 0xff), if any. */
    badHeader(lookahead) {
        if (lookahead >= 0) {
            this.lookahead = lookahead;
            this.cached = true;
        }

        this.error(FlacError.badHeader);
        this.state = FlacState.searchSync;
        return this.frameHeader ?? {};
    }

    /** The frame or sample number: a number, -1 for a byte sequence that is
        no number, null where the stream ended. */
    readUtf8(raw, wide) {
        const x = this.readBits(8);

        if (x < 0)
            return null;

        raw.push(x);
        let value, more;

        if (! (x & 0x80)) {
            value = x; more = 0;
        } else if (x & 0xc0 && ! (x & 0x20)) {
            value = x & 0x1f; more = 1;
        } else if (x & 0xe0 && ! (x & 0x10)) {
            value = x & 0x0f; more = 2;
        } else if (x & 0xf0 && ! (x & 0x08)) {
            value = x & 0x07; more = 3;
        } else if (x & 0xf8 && ! (x & 0x04)) {
            value = x & 0x03; more = 4;
        } else if (x & 0xfc && ! (x & 0x02)) {
            value = x & 0x01; more = 5;
        } else if (wide && x & 0xfe && ! (x & 0x01)) {
            value = 0; more = 6;
        } else {
            return -1;
        }

        for (; more > 0; --more) {
            const next = this.readBits(8);

            if (next < 0)
                return null;

            raw.push(next);

            if (! (next & 0x80) || (next & 0x40))
                return -1;

            value = value * 64 + (next & 0x3f);
        }

        return wide ? value : value >>> 0;
    }

    //--------------------------------------------------------------------------
    // Subframes.

    readSubframe(header, channel, bps) {
        let x = this.readBits(8);

        if (x < 0)
            return false;

        const hasWasted = x & 1;
        let wasted = 0;
        x &= 0xfe;

        if (hasWasted) {
            const u = this.readUnary();

            if (u < 0)
                return false;

            wasted = u + 1;

            if (wasted >= bps)
                return false;

            bps -= wasted;
        }

        if (x & 0x80)
            return this.lostSync();

        if (x === 0) {
            if (! this.readConstant(header, channel, bps))
                return false;
        } else if (x === 2) {
            if (! this.readVerbatim(header, channel, bps))
                return false;
        } else if (x < 16 || (x > 24 && x < 64)) {
            this.error(FlacError.unparseable);
            this.state = FlacState.searchSync;
            return true;
        } else {
            const order = x <= 24 ? (x >> 1) & 7 : ((x >> 1) & 31) + 1;

            if (header.blocksize <= order)
                return this.lostSync();

            const ok = x <= 24 ? this.readFixed(header, channel, bps, order) : this.readLpc(header, channel, bps, order);

            if (! ok)
                return false;

            if (this.state === FlacState.searchSync)
                return true;
        }

        if (wasted)
            this.restoreWastedBits(header, channel, bps, wasted);

        return true;
    }

    lostSync() {
        this.error(FlacError.lostSync);
        this.state = FlacState.searchSync;
        return true;
    }

    restoreWastedBits(header, channel, bps, wasted) {
        const output = this.outputs[channel];

        if (bps + wasted < 33) {
            for (let i = 0; i < header.blocksize; ++i)
                output[i] = output[i] << wasted;
            return;
        }

        this.sideInUse = true;

        for (let i = 0; i < header.blocksize; ++i)
            this.side[i] = output[i] * 2 ** wasted;
    }

    /** Where a subframe of 33 bits (a 32-bit stream's side channel) goes. */
    target(channel, bps) {
        if (bps <= 32)
            return this.outputs[channel];

        this.sideInUse = true;
        return this.side;
    }

    readConstant(header, channel, bps) {
        const value = this.readSigned(bps);

        if (value === null)
            return false;

        const out = this.target(channel, bps);
        out.fill(bps <= 32 ? value | 0 : value, 0, header.blocksize);
        return true;
    }

    readVerbatim(header, channel, bps) {
        const out = this.target(channel, bps);

        for (let i = 0; i < header.blocksize; ++i) {
            const value = this.readSigned(bps);

            if (value === null)
                return false;

            out[i] = value;
        }

        return true;
    }

    readWarmup(order, bps) {
        const warmup = [];

        for (let i = 0; i < order; ++i) {
            const value = this.readSigned(bps);

            if (value === null)
                return null;

            warmup.push(value);
        }

        return warmup;
    }

    /** The entropy coding's header and residual: false where the stream
        ended, true otherwise (with the state telling of an error). */
    readEntropy(header, order) {
        const method = this.readBits(2);

        if (method < 0)
            return false;

        if (method > 1) {
            this.error(FlacError.unparseable);
            this.state = FlacState.searchSync;
            return true;
        }

        const partitionOrder = this.readBits(4);

        if (partitionOrder < 0)
            return false;

        if ((header.blocksize >>> partitionOrder) < order || header.blocksize % (1 << partitionOrder) > 0)
            return this.lostSync();

        return this.readResidual(header, order, partitionOrder, method === 1);
    }

    readFixed(header, channel, bps, order) {
        const warmup = this.readWarmup(order, bps);

        if (warmup === null || ! this.readEntropy(header, order))
            return false;

        if (this.state !== FlacState.readFrame)
            return true;

        const out = this.target(channel, bps);
        const residual = this.residual, n = header.blocksize;
        const wide = bps > 32;

        for (let i = 0; i < order; ++i)
            out[i] = wide ? warmup[i] : warmup[i] | 0;

        for (let i = order; i < n; ++i) {
            const r = residual[i - order];
            let value;

            switch (order) {
                case 0: value = r; break;
                case 1: value = r + out[i - 1]; break;
                case 2: value = r + 2 * out[i - 1] - out[i - 2]; break;
                case 3: value = r + 3 * out[i - 1] - 3 * out[i - 2] + out[i - 3]; break;
                default: value = r + 4 * out[i - 1] - 6 * out[i - 2] + 4 * out[i - 3] - out[i - 4]; break;
            }

            out[i] = wide ? value : value | 0;
        }

        return true;
    }

    readLpc(header, channel, bps, order) {
        const warmup = this.readWarmup(order, bps);

        if (warmup === null)
            return false;

        const precision = this.readBits(4);

        if (precision < 0)
            return false;

        if (precision === 15)
            return this.lostSync();

        const shift = this.readSigned(5);

        if (shift === null)
            return false;

        if (shift < 0)
            return this.lostSync();

        const coefficients = [];

        for (let i = 0; i < order; ++i) {
            const value = this.readSigned(precision + 1);

            if (value === null)
                return false;

            coefficients.push(value);
        }

        if (! this.readEntropy(header, order))
            return false;

        if (this.state !== FlacState.readFrame)
            return true;

        this.restoreLpc(header, this.target(channel, bps), bps, warmup, coefficients, shift);
        return true;
    }

    restoreLpc(header, out, bps, warmup, coefficients, shift) {
        const order = coefficients.length, residual = this.residual, n = header.blocksize;
        let sum = 0;

        for (const c of coefficients)
            sum = (sum + Math.abs(c)) | 0;

        const before = bps + silog2(sum === 0 ? 1 : sum);
        const narrow = bps <= 32 && Math.max(bps, before - shift) + 1 <= 32 && before <= 32;
        const divisor = 2 ** shift;

        for (let i = 0; i < order; ++i)
            out[i] = bps <= 32 ? warmup[i] | 0 : warmup[i];

        for (let i = order; i < n; ++i) {
            let prediction = 0;

            if (narrow) {
                for (let j = 0; j < order; ++j)
                    prediction = (prediction + Math.imul(coefficients[j], out[i - j - 1])) | 0;

                out[i] = (residual[i - order] + (prediction >> shift)) | 0;
            } else {
                for (let j = 0; j < order; ++j)
                    prediction += coefficients[j] * out[i - j - 1];

                const value = residual[i - order] + Math.floor(prediction / divisor);
                out[i] = bps <= 32 ? value | 0 : value;
            }
        }
    }

    readResidual(header, order, partitionOrder, extended) {
        const partitions = 1 << partitionOrder;
        const partitionSamples = header.blocksize >>> partitionOrder;
        const parameterBits = extended ? 5 : 4, escape = extended ? 31 : 15;
        const residual = this.residual;
        let sample = 0;

        for (let partition = 0; partition < partitions; ++partition) {
            const parameter = this.readBits(parameterBits);

            if (parameter < 0)
                return false;

            const count = partition === 0 ? partitionSamples - order : partitionSamples;

            if (parameter < escape) {
                if (! this.readRiceBlock(residual, sample, count, parameter)) {
                    if (this.state === FlacState.readFrame)
                        return this.lostSync();

                    return false;
                }

                sample += count;
                continue;
            }

            const raw = this.readBits(5);

            if (raw < 0)
                return false;

            for (let i = 0; i < count; ++i, ++sample) {
                if (raw === 0) {
                    residual[sample] = 0;
                    continue;
                }

                const value = this.readSigned(raw);

                if (value === null)
                    return false;

                residual[sample] = value;
            }
        }

        return true;
    }

    /** read_rice_signed_block: its fast path over whole words refuses a
        prefix longer than a 32-bit residual allows; its path over the tail
        does not check. */
    readRiceBlock(out, offset, count, parameter) {
        const limit = 0xffffffff >>> parameter;

        for (let k = 0; k < count; ++k) {
            let msbs, lsbs;
            const whole = this.wholeWordsEnd();
            const start = this.position;

            if (parameter === 0) {
                msbs = this.readUnary();

                if (msbs < 0)
                    return false;

                out[offset + k] = (msbs >>> 1) ^ -(msbs & 1);
                continue;
            }

            const stop = start < whole ? this.findSetBit(start, whole) : -1;

            if (stop >= 0) {
                msbs = stop - start;

                if (msbs > limit)
                    return false;

                this.position = stop + 1;
                const inWhole = Math.min(parameter, whole - this.position);
                const high = inWhole > 0 ? this.take(inWhole) : 0;
                const low = this.readBits(parameter - inWhole);

                if (low < 0)
                    return false;

                lsbs = high * 2 ** (parameter - inWhole) + low;
            } else {
                const counted = start < whole ? whole - start : 0;
                this.position = Math.max(start, whole);
                const rest = this.readUnary();

                if (rest < 0)
                    return false;

                msbs = counted + rest;
                lsbs = this.readBits(parameter);

                if (lsbs < 0)
                    return false;
            }

            const x = ((msbs << parameter) | lsbs) >>> 0;
            out[offset + k] = (x >>> 1) ^ -(x & 1);
        }

        return true;
    }

    readZeroPadding() {
        if (this.byteAligned())
            return true;

        const zero = this.readBits(8 - this.position % 8);

        if (zero < 0)
            return false;

        if (zero !== 0)
            this.lostSync();

        return true;
    }

    undoChannelCoding(header) {
        const [first, second] = this.outputs;
        const side = this.side, n = header.blocksize, wide = this.sideInUse;

        switch (header.assignment) {
            case 1:
                for (let i = 0; i < n; ++i)
                    second[i] = wide ? first[i] - side[i] : first[i] - second[i];
                break;
            case 2:
                for (let i = 0; i < n; ++i)
                    first[i] = wide ? second[i] + side[i] : first[i] + second[i];
                break;
            case 3:
                for (let i = 0; i < n; ++i) {
                    const s = wide ? side[i] : second[i];
                    const mid = wide ? first[i] * 2 + (s & 1 ? 1 : 0) : (first[i] << 1) | (s & 1);
                    first[i] = wide ? Math.floor((mid + s) / 2) : (mid + s) >> 1;
                    second[i] = wide ? Math.floor((mid - s) / 2) : (mid - s) >> 1;
                }
                break;
            default:
                break;
        }
    }
}

//==============================================================================
// MD5, for libFLAC's check of the decoded audio against the header's sum.

const md5Shifts = [7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21];
const md5Constants = Array.from({ length: 64 }, (_, i) => Math.floor(Math.abs(Math.sin(i + 1)) * 4294967296) >>> 0);

class Md5 {
    constructor() {
        this.state = [0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476];
        this.block = new Uint8Array(64);
        this.filled = 0;
        this.length = 0;
        this.words = new Int32Array(16);
    }

    update(bytes) {
        for (let i = 0; i < bytes.length; ++i) {
            this.block[this.filled++] = bytes[i];

            if (this.filled === 64) {
                this.compress();
                this.filled = 0;
            }
        }

        this.length += bytes.length;
    }

    /** libFLAC's input to the sum: interleaved, little-endian, bytesPerSample each. */
    updateSamples(channels, channelCount, samples, bytesPerSample) {
        const bytes = new Uint8Array(channelCount * samples * bytesPerSample);
        let at = 0;

        for (let i = 0; i < samples; ++i)
            for (let c = 0; c < channelCount; ++c)
                for (let b = 0, value = channels[c][i]; b < bytesPerSample; ++b)
                    bytes[at++] = (value >> (8 * b)) & 0xff;

        this.update(bytes);
    }

    compress() {
        const w = this.words, block = this.block;

        for (let i = 0; i < 16; ++i)
            w[i] = block[4 * i] | (block[4 * i + 1] << 8) | (block[4 * i + 2] << 16) | (block[4 * i + 3] << 24);

        let [a, b, c, d] = this.state;

        for (let i = 0; i < 64; ++i) {
            let f, g;

            if (i < 16) {
                f = (b & c) | (~b & d); g = i;
            } else if (i < 32) {
                f = (d & b) | (~d & c); g = (5 * i + 1) & 15;
            } else if (i < 48) {
                f = b ^ c ^ d; g = (3 * i + 5) & 15;
            } else {
                f = c ^ (b | ~d); g = (7 * i) & 15;
            }

            const shift = md5Shifts[(i >> 4) * 4 + (i & 3)];
            const sum = (a + f + md5Constants[i] + w[g]) | 0;
            a = d;
            d = c;
            c = b;
            b = (b + ((sum << shift) | (sum >>> (32 - shift)))) | 0;
        }

        this.state = this.state.map((value, i) => (value + [a, b, c, d][i]) | 0);
    }

    digest() {
        const bits = this.length * 8;
        const padding = new Uint8Array(((this.filled < 56 ? 56 : 120) - this.filled) + 8);
        padding[0] = 0x80;

        for (let i = 0; i < 8; ++i)
            padding[padding.length - 8 + i] = Math.floor(bits / 2 ** (8 * i)) & 0xff;

        const length = this.length;
        this.update(padding);
        this.length = length;
        const out = new Uint8Array(16);

        for (let i = 0; i < 16; ++i)
            out[i] = (this.state[i >> 2] >>> (8 * (i & 3))) & 0xff;

        return out;
    }
}
