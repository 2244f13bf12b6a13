// The WAV and AIFF readers: a walk over the file's chunks that never reads
// more of a chunk than a fixed buffer holds, then the samples of one
// uncompressed encoding, a block at a time.

#include "PcmFiles.h"

#include "Samples.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace corvantis::audiofiles::detail
{

namespace
{
enum class Encoding
{
    unsignedInteger, // WAV's widths up to 8 bits: offset by half the range
    signedInteger,
    float32,
    float64
};

/** How the samples lie in the file. */
struct Layout
{
    Encoding encoding = Encoding::signedInteger;
    bool bigEndian = false;
    int containerBytes = 0; // one sample's bytes
    int validBits = 0;      // the top bits of the container that are the sample
    int frameBytes = 0;
    uint64_t dataStart = 0;
};

/** Turns a block of interleaved samples into floats, one channel each. */
using Decoder = void (*) (const unsigned char* bytes, int frames, uint32_t mask, float* const* outputs);

/** Integers of width bytes, as the container holds them: put at the top of
    32 bits from the most significant byte, offset by half the range where
    the format has that, and cut to their valid bits. */
template <int width, bool bigEndian, bool offsetBinary, int channels>
void decodeIntegers (const unsigned char* p, int frames, uint32_t mask, float* const* outputs)
{
    for (int frame = 0; frame < frames; ++frame)
        for (int channel = 0; channel < channels; ++channel, p += width)
        {
            uint32_t raw = 0;

            for (int i = 0; i < width; ++i)
                raw |= (uint32_t) p[bigEndian ? i : width - 1 - i] << (24 - 8 * i);

            if (offsetBinary)
                raw ^= 0x80000000u;

            outputs[channel][frame] = toFloat ((int32_t) (raw & mask));
        }
}

template <bool bigEndian, bool wide, int channels>
void decodeFloats (const unsigned char* p, int frames, uint32_t, float* const* outputs)
{
    for (int frame = 0; frame < frames; ++frame)
        for (int channel = 0; channel < channels; ++channel)
        {
            if constexpr (wide)
            {
                const uint64_t bits = bigEndian ? bigEndian64 (p) : littleEndian64 (p);
                double value;
                std::memcpy (&value, &bits, sizeof value);
                outputs[channel][frame] = (float) value;
                p += 8;
            }
            else
            {
                const uint32_t bits = bigEndian ? bigEndian32 (p) : littleEndian32 (p);
                std::memcpy (&outputs[channel][frame], &bits, sizeof bits);
                p += 4;
            }
        }
}

template <int channels>
Decoder decoderFor (const Layout& layout)
{
    const bool big = layout.bigEndian;

    switch (layout.encoding)
    {
        case Encoding::float32: return big ? decodeFloats<true, false, channels> : decodeFloats<false, false, channels>;
        case Encoding::float64: return big ? decodeFloats<true, true, channels> : decodeFloats<false, true, channels>;
        case Encoding::unsignedInteger: return decodeIntegers<1, false, true, channels>;
        case Encoding::signedInteger: break;
    }

    switch (layout.containerBytes)
    {
        case 1: return decodeIntegers<1, false, false, channels>;
        case 2: return big ? decodeIntegers<2, true, false, channels> : decodeIntegers<2, false, false, channels>;
        case 3: return big ? decodeIntegers<3, true, false, channels> : decodeIntegers<3, false, false, channels>;
        default: return big ? decodeIntegers<4, true, false, channels> : decodeIntegers<4, false, false, channels>;
    }
}

Decoder decoderFor (const Layout& layout, int channels)
{
    return channels == 1 ? decoderFor<1> (layout) : decoderFor<2> (layout);
}

class PcmReader final : public AudioFileReader
{
public:
    PcmReader (ByteSource& input, const AudioFileInfo& info, const Layout& samples)
        : AudioFileReader (info), source (input), layout (samples),
          bytes ((size_t) (maxBlock * samples.frameBytes))
    {
        const int bits = std::clamp (samples.validBits, 1, 32);
        mask = bits == 32 ? 0xffffffffu : ~((1u << (32 - bits)) - 1u);
        decode = decoderFor (samples, info.channels);
    }

protected:
    int readFrames (float* left, float* right, int frames) override
    {
        const auto remaining = fileInfo.frames - framesRead();
        frames = (int) std::min<uint64_t> ((uint64_t) frames, remaining);

        if (frames == 0)
            return 0;

        const auto wanted = (size_t) frames * (size_t) layout.frameBytes;

        if (source.read (bytes.data(), wanted) != wanted)
        {
            refusal = "truncated: the file ends before frame " + std::to_string (fileInfo.frames) + " that its header declares";
            return -1;
        }

        float* const outputs[] = { left, right };
        decode (bytes.data(), frames, mask, outputs);

        if (fileInfo.channels == 1)
            std::copy (left, left + frames, right);

        return frames;
    }

private:
    ByteSource& source;
    const Layout layout;
    std::vector<unsigned char> bytes;
    uint32_t mask = 0;
    Decoder decode = nullptr;
};

/** Moves to position, which the caller has found to lie in the file. */
bool seekTo (ByteSource& source, uint64_t position, std::string& reason)
{
    if (source.seek (position))
        return true;

    reason = "unreadable at byte " + std::to_string (position);
    return false;
}

/** a + b, or the largest number where that would wrap: RF64's sizes are
    64-bit, and a position past them must not come round to the start. */
uint64_t sum (uint64_t a, uint64_t b)
{
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

std::string chunkName (const unsigned char* id)
{
    std::string name;

    for (int i = 0; i < 4; ++i)
        name += id[i] >= 0x20 && id[i] < 0x7f ? (char) id[i] : '?';

    return "'" + name + "'";
}

/** The checks every PCM file passes before its samples are read; then the reader. */
std::unique_ptr<AudioFileReader> finish (ByteSource& source, AudioFileInfo info, Layout layout,
                                         uint64_t dataBytes, uint64_t fileSize, std::string& reason)
{
    if (auto problem = checkChannelsAndRate (info.channels, info.sampleRate); ! problem.empty())
    {
        reason = problem;
        return nullptr;
    }

    layout.frameBytes = layout.containerBytes * info.channels;

    if (info.frames == 0)
        info.frames = dataBytes / (uint64_t) layout.frameBytes;

    if (info.frames == 0)
    {
        reason = "no audio data";
        return nullptr;
    }

    if (layout.dataStart > fileSize || info.frames * (uint64_t) layout.frameBytes > fileSize - layout.dataStart)
    {
        reason = "truncated: the file ends before frame " + std::to_string (info.frames) + " that its header declares";
        return nullptr;
    }

    if (! seekTo (source, layout.dataStart, reason))
        return nullptr;

    return std::make_unique<PcmReader> (source, info, layout);
}

/** A chunk's header, and where it and its parent end. */
struct Chunk
{
    unsigned char id[4] {};
    uint64_t size = 0, start = 0, end = 0;

    bool is (const char* name) const { return std::memcmp (id, name, 4) == 0; }
};

/** Reads the header of the chunk at position, or false at the end of the
    chunks: fewer than 8 bytes left of the parent or the file. */
bool readChunk (ByteSource& source, uint64_t position, uint64_t parentEnd, bool bigEndian, Chunk& chunk)
{
    unsigned char header[8];

    if (sum (position, 8) > parentEnd || ! source.seek (position) || source.read (header, 8) != 8)
        return false;

    std::memcpy (chunk.id, header, 4);
    chunk.size = bigEndian ? bigEndian32 (header + 4) : littleEndian32 (header + 4);
    chunk.start = position + 8;
    chunk.end = chunk.start + chunk.size;
    return true;
}

/** Why a chunk other than the audio's ends the reading: it runs past the end
    of the file or of its parent. Empty when it fits. */
std::string overrun (const Chunk& chunk, uint64_t fileSize, uint64_t parentEnd, const char* parent)
{
    if (chunk.end > fileSize)
        return "truncated or damaged: the file ends within its " + chunkName (chunk.id) + " chunk";

    if (chunk.end > parentEnd)
        return "damaged: its " + chunkName (chunk.id) + " chunk runs past the end of the " + parent + " chunk";

    return {};
}

/** Reads up to size bytes of a chunk's start into a fixed buffer. */
size_t readHead (ByteSource& source, const Chunk& chunk, unsigned char* buffer, size_t size)
{
    std::memset (buffer, 0, size);
    const auto wanted = (size_t) std::min<uint64_t> (chunk.size, size);
    return source.read (buffer, wanted) == wanted ? wanted : 0;
}

std::string unsupportedWavEncoding (unsigned tag)
{
    switch (tag)
    {
        case 0x0002: return "unsupported: ADPCM samples";
        case 0x0006: return "unsupported: A-law samples";
        case 0x0007: return "unsupported: \xce\xbc-law samples";
        case 0x0011: return "unsupported: IMA ADPCM samples";
        case 0x0050: return "unsupported: MPEG audio inside WAV";
        case 0x0055: return "unsupported: MP3 inside WAV";
        default: break;
    }

    char text[80];
    std::snprintf (text, sizeof text, "unsupported: WAV encoding 0x%04x; PCM or float only", tag);
    return text;
}

/** A WAV fmt chunk's encoding, as a layout; or why it cannot be read. */
std::string readWavFormat (const unsigned char* fmt, size_t size, AudioFileInfo& info, Layout& layout)
{
    if (size < 16)
        return "damaged: the fmt chunk is too short";

    unsigned tag = littleEndian16 (fmt);
    const unsigned channels = littleEndian16 (fmt + 2);
    const unsigned blockAlign = littleEndian16 (fmt + 12);
    const unsigned containerBits = littleEndian16 (fmt + 14);
    unsigned validBits = containerBits;
    info.channels = (int) channels;
    info.sampleRate = littleEndian32 (fmt + 4);

    if (tag == 0xfffe)
    {
        static const unsigned char guidTail[] = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };

        if (size < 40)
            return "damaged: the fmt chunk is too short for WAVE_FORMAT_EXTENSIBLE";

        if (std::memcmp (fmt + 26, guidTail, sizeof guidTail) != 0)
            return "unsupported: WAV encoding of an unknown GUID; PCM or float only";

        tag = littleEndian16 (fmt + 24);
        validBits = littleEndian16 (fmt + 18);

        if (validBits == 0)
            validBits = containerBits;

        if (containerBits % 8 != 0 || validBits > containerBits)
            return "damaged: " + std::to_string (validBits) + " valid bits in " + std::to_string (containerBits) + "-bit samples";
    }

    if (tag == 3)
    {
        if (validBits != 32 && validBits != 64)
            return "unsupported: " + std::to_string (validBits) + "-bit float samples; 32 or 64 bits only";

        layout.encoding = validBits == 32 ? Encoding::float32 : Encoding::float64;
        layout.containerBytes = (int) validBits / 8;
        info.isFloat = true;
    }
    else if (tag == 1)
    {
        if (validBits == 0 || validBits > 32)
            return "unsupported: " + std::to_string (validBits) + "-bit samples; 1 to 32 bits only";

        // A narrow width lies at the top of the container that the block
        // align gives; where that is no container for it, in the fewest bytes.
        const unsigned fewest = (validBits + 7) / 8;
        const bool alignFits = channels != 0 && blockAlign % channels == 0 && blockAlign / channels >= fewest && blockAlign / channels <= 4;
        layout.containerBytes = (int) (alignFits ? blockAlign / channels : fewest);
        layout.encoding = layout.containerBytes == 1 ? Encoding::unsignedInteger : Encoding::signedInteger;
    }
    else
    {
        return unsupportedWavEncoding (tag);
    }

    info.bitsPerSample = (int) validBits;
    layout.validBits = info.isFloat ? 32 : (int) validBits;
    return {};
}

/** An 80-bit IEEE 754 extended number, as AIFF gives its rate. */
double extendedToDouble (const unsigned char* p)
{
    const int exponent = ((p[0] & 0x7f) << 8) | p[1];
    const uint64_t mantissa = bigEndian64 (p + 2);
    const double sign = (p[0] & 0x80) != 0 ? -1.0 : 1.0;

    if (exponent == 0x7fff)
        return (mantissa << 1) == 0 ? sign * HUGE_VAL : std::nan ("");

    return sign * std::ldexp ((double) mantissa, exponent - 16383 - 63);
}
}

//==============================================================================
std::unique_ptr<AudioFileReader> openWav (ByteSource& source, const unsigned char* header, std::string& reason)
{
    const uint64_t fileSize = source.size();
    const bool rf64 = std::memcmp (header, "RF64", 4) == 0;
    const uint32_t riffSize = littleEndian32 (header + 4);
    uint64_t riffEnd = rf64 || riffSize == 0xffffffffu || riffSize == 0 ? fileSize : 8 + (uint64_t) riffSize;
    uint64_t ds64Data = 0;
    bool haveFormat = false, haveData = false;
    uint64_t dataStart = 0, dataBytes = 0;
    AudioFileInfo info;
    Layout layout;
    Chunk chunk;

    for (uint64_t position = 12; readChunk (source, position, std::min (riffEnd, fileSize), false, chunk);
         position = sum (chunk.end, chunk.size & 1))
    {
        if (chunk.is ("data"))
        {
            haveData = true;
            dataStart = chunk.start;
            dataBytes = chunk.size;

            if (rf64 && chunk.size == 0xffffffffu)
                dataBytes = ds64Data;
            // A writer to a pipe cannot go back to give the sizes.
            else if ((chunk.size == 0xffffffffu && riffSize == 0xffffffffu)
                     || (chunk.size == 0 && (riffSize == 0 || 8 + (uint64_t) riffSize == chunk.start)))
                dataBytes = fileSize - chunk.start;

            chunk.end = sum (dataStart, dataBytes);

            // The audio may run past the RIFF chunk's end, or the file's
            // (which is then truncated); nothing after it is needed.
            if (haveFormat || chunk.end > riffEnd || chunk.end > fileSize)
                break;

            continue;
        }

        if (reason = overrun (chunk, fileSize, riffEnd, "RIFF"); ! reason.empty())
            return nullptr;

        if (chunk.is ("fmt ") && ! haveFormat)
        {
            unsigned char fmt[40];
            const auto size = readHead (source, chunk, fmt, sizeof fmt);

            if (auto problem = readWavFormat (fmt, size == 0 ? 0 : (size_t) chunk.size, info, layout); ! problem.empty())
            {
                reason = problem;
                return nullptr;
            }

            haveFormat = true;

            if (haveData)
                break;
        }
        else if (chunk.is ("ds64") && rf64 && position == 12)
        {
            unsigned char ds64[24];

            if (readHead (source, chunk, ds64, sizeof ds64) != sizeof ds64)
            {
                reason = "damaged: the ds64 chunk is too short";
                return nullptr;
            }

            if (const auto size = littleEndian64 (ds64); size != 0)
                riffEnd = std::min (fileSize, sum (8, size));

            ds64Data = littleEndian64 (ds64 + 8);
        }
    }

    if (! haveFormat)
    {
        reason = haveData ? "damaged: the WAV file has no fmt chunk" : "truncated or damaged (the WAV header cannot be read)";
        return nullptr;
    }

    if (! haveData)
    {
        reason = "no audio data (the WAV file has no data chunk)";
        return nullptr;
    }

    info.kind = FileKind::wav;
    layout.dataStart = dataStart;

    if (layout.containerBytes == 0) // 0 channels: the check names it
        layout.containerBytes = 1;

    return finish (source, info, layout, dataBytes, fileSize, reason);
}

//==============================================================================
std::unique_ptr<AudioFileReader> openAiff (ByteSource& source, const unsigned char* header, std::string& reason)
{
    const uint64_t fileSize = source.size();
    const bool compressed = std::memcmp (header + 8, "AIFC", 4) == 0;
    const uint64_t formEnd = 8 + (uint64_t) bigEndian32 (header + 4);
    bool haveCommon = false, haveSound = false;
    uint64_t soundStart = 0, soundBytes = 0, soundEnd = 0;
    unsigned bits = 0;
    AudioFileInfo info;
    Layout layout;
    layout.bigEndian = true;
    Chunk chunk;

    for (uint64_t position = 12; readChunk (source, position, std::min (formEnd, fileSize), true, chunk);
         position = sum (chunk.end, chunk.size & 1))
    {
        if (chunk.is ("SSND"))
        {
            unsigned char offsets[8];

            if (readHead (source, chunk, offsets, sizeof offsets) != sizeof offsets)
            {
                reason = "truncated or damaged: the SSND chunk is too short";
                return nullptr;
            }

            const uint64_t offset = bigEndian32 (offsets);

            if (8 + offset > chunk.size)
            {
                reason = "damaged: the SSND chunk's offset lies past its end";
                return nullptr;
            }

            haveSound = true;
            soundStart = chunk.start + 8 + offset;
            soundBytes = chunk.size - 8 - offset;
            soundEnd = chunk.end;

            if (haveCommon || chunk.end > formEnd || chunk.end > fileSize)
                break;

            continue;
        }

        if (reason = overrun (chunk, fileSize, formEnd, "FORM"); ! reason.empty())
            return nullptr;

        if (chunk.is ("COMM") && ! haveCommon)
        {
            unsigned char comm[22];
            const auto size = readHead (source, chunk, comm, sizeof comm);

            if (size < 18)
            {
                reason = "damaged: the COMM chunk is too short";
                return nullptr;
            }

            info.channels = (int) bigEndian16 (comm);
            info.frames = bigEndian32 (comm + 2);
            bits = bigEndian16 (comm + 6);
            info.sampleRate = extendedToDouble (comm + 8);

            // Without a compression type AIFF-C's samples are AIFF's.
            const std::string type = compressed && size >= 22 ? std::string ((const char*) comm + 18, 4) : "NONE";

            if (type == "NONE" || type == "twos" || type == "sowt")
            {
                if (bits == 0 || bits > 32)
                {
                    reason = "unsupported: " + std::to_string (bits) + "-bit samples; 1 to 32 bits only";
                    return nullptr;
                }

                layout.bigEndian = type != "sowt";
                layout.containerBytes = (int) (bits + 7) / 8;
                layout.validBits = (int) bits;
                info.bitsPerSample = (int) bits;
            }
            else if (type == "fl32" || type == "FL32" || type == "fl64" || type == "FL64")
            {
                const bool wide = type == "fl64" || type == "FL64";
                layout.encoding = wide ? Encoding::float64 : Encoding::float32;
                layout.containerBytes = wide ? 8 : 4;
                layout.validBits = 32;
                info.bitsPerSample = wide ? 64 : 32;
                info.isFloat = true;
            }
            else
            {
                reason = type == "ulaw" || type == "ULAW" ? "unsupported: \xce\xbc-law samples"
                         : type == "alaw" || type == "ALAW" ? "unsupported: A-law samples"
                         : type == "ima4"                   ? "unsupported: IMA ADPCM samples"
                                                            : "unsupported: AIFF-C compression " + chunkName (comm + 18) + "; uncompressed only";
                return nullptr;
            }

            haveCommon = true;

            if (haveSound)
                break;
        }
    }

    if (! haveCommon)
    {
        reason = haveSound ? "damaged: the AIFF file has no COMM chunk" : "truncated or damaged (the AIFF header cannot be read)";
        return nullptr;
    }

    if (info.frames == 0)
    {
        reason = "no audio data";
        return nullptr;
    }

    if (! haveSound)
    {
        reason = "no audio data (the AIFF file has no SSND chunk)";
        return nullptr;
    }

    info.kind = FileKind::aiff;
    layout.dataStart = soundStart;

    // The sound data may be cut off with the file (truncated, below), but
    // not shorter than the header says within a whole chunk.
    const auto frameBytes = (uint64_t) layout.containerBytes * (uint64_t) std::max (info.channels, 1);

    if (soundEnd <= fileSize && soundBytes / frameBytes < info.frames)
    {
        reason = "damaged: the SSND chunk holds " + std::to_string (soundBytes / frameBytes) + " of the "
                 + std::to_string (info.frames) + " frames that the COMM chunk declares";
        return nullptr;
    }

    return finish (source, info, layout, soundBytes, fileSize, reason);
}

} // namespace corvantis::audiofiles::detail
