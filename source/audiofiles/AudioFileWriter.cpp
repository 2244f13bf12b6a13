#include "AudioFileWriter.h"

#include "Samples.h"

#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <vector>

namespace corvantis::audiofiles
{

namespace
{
constexpr int chunkFrames = AudioFileReader::maxBlock;

/** Bytes put together for a header, in either order. */
struct Bytes
{
    std::vector<unsigned char> data;

    Bytes() { data.reserve (128); }

    void text (const char* name)
    {
        for (int i = 0; i < 4; ++i)
            data.push_back ((unsigned char) name[i]);
    }

    void little16 (uint32_t v) { data.push_back ((unsigned char) v); data.push_back ((unsigned char) (v >> 8)); }
    void little32 (uint32_t v) { little16 (v & 0xffff); little16 (v >> 16); }
    void little64 (uint64_t v) { little32 ((uint32_t) v); little32 ((uint32_t) (v >> 32)); }
    void big16 (uint32_t v) { data.push_back ((unsigned char) (v >> 8)); data.push_back ((unsigned char) v); }
    void big32 (uint32_t v) { big16 (v >> 16); big16 (v & 0xffff); }
    void zeros (size_t count) { data.insert (data.end(), count, 0); }
};

/** Frames as interleaved integers of width bytes, in either order; 8-bit WAV
    offset by 128 as the format has it. */
using Encoder = void (*) (unsigned char* out, const float* left, const float* right, int frames);

template <int width, bool bigEndian, bool offsetBinary>
void encodeIntegers (unsigned char* out, const float* left, const float* right, int frames)
{
    for (int i = 0; i < frames; ++i)
        for (const float sample : { left[i], right[i] })
        {
            auto value = (uint32_t) toInteger (sample);

            if (offsetBinary)
                value += 0x80000000u;

            for (int b = 0; b < width; ++b)
                out[bigEndian ? b : width - 1 - b] = (unsigned char) (value >> (24 - 8 * b));

            out += width;
        }
}

void encodeFloats (unsigned char* out, const float* left, const float* right, int frames)
{
    for (int i = 0; i < frames; ++i)
        for (const float sample : { left[i], right[i] })
        {
            const auto value = floatBits (sample);

            for (int b = 0; b < 4; ++b)
                *out++ = (unsigned char) (value >> (8 * b));
        }
}

//==============================================================================
/** WAV and AIFF: a header of fixed size, then the samples interleaved. */
class PcmWriter : public AudioFileWriter
{
public:
    PcmWriter (ByteSink& output, double rate, int sampleBits, Encoder encoder)
        : sink (output), sampleRate (rate), bits (sampleBits), encode (encoder),
          block ((size_t) chunkFrames * 2 * (size_t) (sampleBits / 8))
    {
    }

    bool write (const float* left, const float* right, int frames) override
    {
        const int width = bits / 8;

        for (int done = 0; done < frames;)
        {
            const int count = std::min (chunkFrames, frames - done);
            encode (block.data(), left + done, right + done, count);
            const auto size = (size_t) count * 2 * (size_t) width;

            if (! allows (bytesWritten + size) || ! sink.write (block.data(), size))
                return false;

            bytesWritten += size;
            framesWritten += (uint64_t) count;
            done += count;
        }

        return true;
    }

    // Stereo frames are of even size, so no chunk needs a pad byte.
    bool finish() override
    {
        const auto end = sink.position();
        return sink.seek (start) && writeHeader() && sink.seek (end);
    }

    bool begin()
    {
        start = sink.position();
        return writeHeader();
    }

protected:
    virtual Bytes header() const = 0;
    virtual bool allows (uint64_t) { return true; }

    bool writeHeader()
    {
        const auto bytes = header();
        return sink.write (bytes.data.data(), bytes.data.size());
    }

    ByteSink& sink;
    const double sampleRate;
    const int bits;
    const Encoder encode;
    uint64_t start = 0, bytesWritten = 0, framesWritten = 0;

private:
    std::vector<unsigned char> block;
};

class WavWriter final : public PcmWriter
{
public:
    using PcmWriter::PcmWriter;

private:
    // A header of one size whether RIFF or RF64: a RIFF header holds a JUNK
    // chunk where RF64's has its ds64, and a short fmt chunk.
    Bytes header() const override
    {
        const uint32_t frameBytes = 2 * (uint32_t) bits / 8;
        const uint64_t dataBytes = frameBytes * framesWritten;
        const bool rf64 = bytesWritten >= 0x100000000ull;
        uint64_t riffSize = 4 + 8 + 40 + 8 + dataBytes + (dataBytes & 1) + 8 + 28;
        riffSize += riffSize & 1;
        Bytes out;

        out.text (rf64 ? "RF64" : "RIFF");
        out.little32 (rf64 ? 0xffffffffu : (uint32_t) riffSize);
        out.text ("WAVE");

        if (rf64)
        {
            out.text ("ds64");
            out.little32 (28);
            out.little64 (riffSize);
            out.little64 (dataBytes);
            out.zeros (12);
            out.text ("fmt ");
            out.little32 (40);
            out.little16 (0xfffe);
        }
        else
        {
            out.text ("JUNK");
            out.little32 (28 + 24);
            out.zeros (28 + 24);
            out.text ("fmt ");
            out.little32 (16);
            out.little16 (bits < 32 ? 1 : 3);
        }

        out.little16 (2);
        out.little32 ((uint32_t) (int) sampleRate);
        out.little32 ((uint32_t) (int) ((double) frameBytes * sampleRate));
        out.little16 (frameBytes);
        out.little16 ((uint32_t) bits);

        if (rf64)
        {
            static const unsigned char guidTail[] = { 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
            out.little16 (22);
            out.little16 ((uint32_t) bits);
            out.little32 (0); // no channel mask: stereo
            out.little32 (bits < 32 ? 1 : 3);
            out.data.insert (out.data.end(), std::begin (guidTail), std::end (guidTail));
        }

        out.text ("data");
        out.little32 (rf64 ? 0xffffffffu : (uint32_t) dataBytes);
        return out;
    }
};

class AiffWriter final : public PcmWriter
{
public:
    using PcmWriter::PcmWriter;

private:
    // Its sizes are 32-bit, and readers take them as signed.
    bool allows (uint64_t bytes) override
    {
        if (bytes < 0xfff00000u)
            return true;

        problem = "an AIFF file holds less than 4 GiB of audio; write WAV or FLAC";
        return false;
    }

    Bytes header() const override
    {
        const uint32_t frameBytes = 2 * (uint32_t) bits / 8;
        uint32_t audioBytes = (uint32_t) framesWritten * frameBytes;
        audioBytes += audioBytes & 1;
        Bytes out;

        out.text ("FORM");
        out.big32 (54 + audioBytes - 8);
        out.text ("AIFF");
        out.text ("COMM");
        out.big32 (18);
        out.big16 (2);
        out.big32 ((uint32_t) framesWritten);
        out.big16 ((uint32_t) bits);

        // The rate's whole part as an 80-bit extended number.
        unsigned char rate[10] {};

        if (sampleRate <= 1)
        {
            rate[0] = 0x3f;
            rate[1] = 0xff;
            rate[2] = 0x80;
        }
        else
        {
            uint32_t n = (uint32_t) (int) sampleRate;
            int shift = 0;

            while (shift < 31 && (n & 0x80000000u) == 0)
            {
                n <<= 1;
                ++shift;
            }

            rate[0] = 0x40;
            rate[1] = (unsigned char) (30 - shift);
            rate[2] = (unsigned char) (n >> 24);
            rate[3] = (unsigned char) (n >> 16);
            rate[4] = (unsigned char) (n >> 8);
            rate[5] = (unsigned char) n;
        }

        out.data.insert (out.data.end(), rate, rate + 10);
        out.text ("SSND");
        out.big32 (audioBytes + 8);
        out.big32 (0);
        out.big32 (0);
        return out;
    }
};

//==============================================================================
class FlacWriter final : public AudioFileWriter
{
public:
    FlacWriter (ByteSink& output, int sampleBits)
        : sink (output), bits (sampleBits), samples ((size_t) chunkFrames * 2)
    {
    }

    ~FlacWriter() override
    {
        if (encoder != nullptr)
            FLAC__stream_encoder_delete (encoder);
    }

    bool begin (double sampleRate)
    {
        start = sink.position();
        encoder = FLAC__stream_encoder_new();

        if (encoder == nullptr)
            return false;

        FLAC__stream_encoder_set_compression_level (encoder, 5);
        FLAC__stream_encoder_set_do_mid_side_stereo (encoder, true);
        FLAC__stream_encoder_set_loose_mid_side_stereo (encoder, true);
        FLAC__stream_encoder_set_channels (encoder, 2);
        FLAC__stream_encoder_set_bits_per_sample (encoder, (unsigned) bits);
        FLAC__stream_encoder_set_sample_rate (encoder, (unsigned) sampleRate);
        FLAC__stream_encoder_set_blocksize (encoder, 0);
        FLAC__stream_encoder_set_do_escape_coding (encoder, true);

        return FLAC__stream_encoder_init_stream (encoder, onWrite, onSeek, onTell, onMetadata, this)
               == FLAC__STREAM_ENCODER_INIT_STATUS_OK;
    }

    bool write (const float* left, const float* right, int frames) override
    {
        const int shift = 32 - bits;
        FLAC__int32* channels[] = { samples.data(), samples.data() + chunkFrames };

        for (int done = 0; done < frames;)
        {
            const int count = std::min (chunkFrames, frames - done);

            for (int i = 0; i < count; ++i)
            {
                channels[0][i] = toInteger (left[done + i]) >> shift;
                channels[1][i] = toInteger (right[done + i]) >> shift;
            }

            if (! FLAC__stream_encoder_process (encoder, channels, (unsigned) count))
                return false;

            done += count;
        }

        return true;
    }

    bool finish() override
    {
        return FLAC__stream_encoder_finish (encoder) && ! failed;
    }

private:
    // The encoder cannot seek back; the header's STREAMINFO is written over
    // once it is known.
    void writeStreamInfo (const FLAC__StreamMetadata_StreamInfo& info)
    {
        Bytes out;
        const uint32_t channelsLess1 = info.channels - 1, bitsLess1 = info.bits_per_sample - 1;

        out.big32 (FLAC__STREAM_METADATA_STREAMINFO_LENGTH);
        out.big16 (info.min_blocksize);
        out.big16 (info.max_blocksize);

        for (uint32_t size : { info.min_framesize, info.max_framesize })
        {
            out.data.push_back ((unsigned char) (size >> 16));
            out.big16 (size & 0xffff);
        }

        out.data.push_back ((unsigned char) (info.sample_rate >> 12));
        out.data.push_back ((unsigned char) (info.sample_rate >> 4));
        out.data.push_back ((unsigned char) (((info.sample_rate & 0x0f) << 4) | (channelsLess1 << 1) | (bitsLess1 >> 4)));
        out.data.push_back ((unsigned char) (((bitsLess1 & 0x0f) << 4) | (unsigned) ((info.total_samples >> 32) & 0x0f)));
        out.big32 ((uint32_t) info.total_samples);
        out.data.insert (out.data.end(), info.md5sum, info.md5sum + 16);

        const auto end = sink.position();
        failed = failed || ! sink.seek (start + 4) || ! sink.write (out.data.data(), out.data.size()) || ! sink.seek (end);
    }

    static FLAC__StreamEncoderWriteStatus onWrite (const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                                   unsigned, unsigned, void* data)
    {
        auto& writer = *static_cast<FlacWriter*> (data);
        writer.failed = writer.failed || ! writer.sink.write (buffer, bytes);
        return writer.failed ? FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR : FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    }

    static FLAC__StreamEncoderSeekStatus onSeek (const FLAC__StreamEncoder*, FLAC__uint64, void*)
    {
        return FLAC__STREAM_ENCODER_SEEK_STATUS_UNSUPPORTED;
    }

    static FLAC__StreamEncoderTellStatus onTell (const FLAC__StreamEncoder*, FLAC__uint64* offset, void* data)
    {
        *offset = static_cast<FlacWriter*> (data)->sink.position();
        return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
    }

    static void onMetadata (const FLAC__StreamEncoder*, const FLAC__StreamMetadata* metadata, void* data)
    {
        static_cast<FlacWriter*> (data)->writeStreamInfo (metadata->data.stream_info);
    }

    ByteSink& sink;
    const int bits;
    FLAC__StreamEncoder* encoder = nullptr;
    std::vector<FLAC__int32> samples;
    uint64_t start = 0;
    bool failed = false;
};

bool holds (FileKind kind, int bits, bool isFloat)
{
    switch (kind)
    {
        case FileKind::wav: return isFloat ? bits == 32 : (bits == 8 || bits == 16 || bits == 24);
        case FileKind::aiff: return ! isFloat && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
        case FileKind::flac: return ! isFloat && (bits == 16 || bits == 24);
    }

    return false;
}
}

const char* AudioFileWriter::choicesFor (FileKind kind) noexcept
{
    switch (kind)
    {
        case FileKind::wav: return "8, 16 or 24 bits, or 32-bit float";
        case FileKind::aiff: return "8, 16, 24 or 32 bits, no float";
        case FileKind::flac: return "16 or 24 bits";
    }

    return "";
}

std::unique_ptr<AudioFileWriter> AudioFileWriter::create (ByteSink& sink, FileKind kind, double sampleRate,
                                                          int bits, bool isFloat, std::string& reason)
{
    if (! holds (kind, bits, isFloat))
    {
        reason = std::string ("unsupported: ") + nameOf (kind) + " holds " + choicesFor (kind) + ", not "
                 + std::to_string (bits) + (isFloat ? "-bit float" : " bits");
        return nullptr;
    }

    if (kind == FileKind::flac)
    {
        auto writer = std::make_unique<FlacWriter> (sink, bits);

        if (writer->begin (sampleRate))
            return writer;

        reason = "unsupported by the FLAC encoder at " + std::to_string ((long long) sampleRate) + " Hz";
        return nullptr;
    }

    std::unique_ptr<PcmWriter> writer;

    if (kind == FileKind::wav)
        writer = std::make_unique<WavWriter> (sink, sampleRate, bits,
                                              isFloat     ? encodeFloats
                                              : bits == 8 ? encodeIntegers<1, false, true>
                                              : bits == 16 ? encodeIntegers<2, false, false>
                                                           : encodeIntegers<3, false, false>);
    else
        writer = std::make_unique<AiffWriter> (sink, sampleRate, bits,
                                               bits == 8    ? encodeIntegers<1, true, false>
                                               : bits == 16 ? encodeIntegers<2, true, false>
                                               : bits == 24 ? encodeIntegers<3, true, false>
                                                            : encodeIntegers<4, true, false>);

    if (! writer->begin())
    {
        reason = "write failed";
        return nullptr;
    }

    return writer;
}

} // namespace corvantis::audiofiles
