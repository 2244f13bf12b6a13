// The writer past 4 GiB of audio, which no test writes to a disk: its RF64
// header, byte for byte, read back by the reader; and AIFF's limit there.

#include "AudioFileReader.h"
#include "AudioFileWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace corvantis::audiofiles;

namespace
{
/** Keeps a file's first bytes and counts the rest. */
class HeaderSink final : public ByteSink
{
public:
    bool write (const void* data, size_t size) override
    {
        const auto* bytes = static_cast<const unsigned char*> (data);

        for (size_t i = 0; i < size && at + i < sizeof head; ++i)
            head[at + i] = bytes[i];

        at += size;
        end = std::max (end, at);
        return true;
    }

    bool seek (uint64_t position) override
    {
        at = position;
        return position <= end;
    }

    uint64_t position() override { return at; }

    unsigned char head[256] {};
    uint64_t at = 0, end = 0;
};

/** The header's bytes, then zeros to a length. */
class HeaderSource final : public ByteSource
{
public:
    HeaderSource (const unsigned char* header, size_t headerSize, uint64_t length)
        : bytes (header, header + headerSize), total (length) {}

    size_t read (void* destination, size_t size) override
    {
        auto* out = static_cast<unsigned char*> (destination);
        size = (size_t) std::min<uint64_t> (size, total - at);

        for (size_t i = 0; i < size; ++i)
            out[i] = at + i < bytes.size() ? bytes[at + i] : 0;

        at += size;
        return size;
    }

    bool seek (uint64_t position) override
    {
        at = position;
        return position <= total;
    }

    uint64_t position() override { return at; }
    uint64_t size() override { return total; }

private:
    std::vector<unsigned char> bytes;
    uint64_t total, at = 0;
};

uint64_t writeFrames (AudioFileWriter& writer, uint64_t frames)
{
    static std::vector<float> silence (AudioFileReader::maxBlock, 0.25f);
    uint64_t written = 0;

    while (written < frames)
    {
        const auto n = (int) std::min<uint64_t> (silence.size(), frames - written);

        if (! writer.write (silence.data(), silence.data(), n))
            break;

        written += (uint64_t) n;
    }

    return written;
}
}

TEST (AudioFileWriter, PastFourGibibytesAWavIsRf64AndReadsBack)
{
    HeaderSink sink;
    std::string reason;
    auto writer = AudioFileWriter::create (sink, FileKind::wav, 48000.0, 32, true, reason);
    ASSERT_NE (writer, nullptr) << reason;
    const uint64_t frames = (1ull << 29) + 5; // 8 bytes each: past 2^32
    ASSERT_EQ (writeFrames (*writer, frames), frames);
    ASSERT_TRUE (writer->finish());

    const uint64_t data = frames * 8, riff = 4 + 8 + 40 + 8 + data + 8 + 28;
    std::vector<unsigned char> expected;
    const auto text = [&] (const char* s) { expected.insert (expected.end(), s, s + 4); };
    const auto little = [&] (uint64_t v, int bytes) { for (int i = 0; i < bytes; ++i) expected.push_back ((unsigned char) (i < 8 ? v >> (8 * i) : 0)); };
    text ("RF64"), little (0xffffffffu, 4), text ("WAVE");
    text ("ds64"), little (28, 4), little (riff, 8), little (data, 8), little (0, 12);
    text ("fmt "), little (40, 4), little (0xfffe, 2), little (2, 2), little (48000, 4), little (48000 * 8, 4), little (8, 2), little (32, 2);
    little (22, 2), little (32, 2), little (0, 4), little (3, 4);
    for (int b : { 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 })
        expected.push_back ((unsigned char) b);
    text ("data"), little (0xffffffffu, 4);

    ASSERT_EQ (expected.size(), 104u);
    EXPECT_EQ (std::vector<unsigned char> (sink.head, sink.head + 104), expected);
    EXPECT_EQ (sink.end, 104 + data);

    HeaderSource source (sink.head, 104, sink.end);
    const auto reader = AudioFileReader::open (source, reason);
    ASSERT_NE (reader, nullptr) << reason;
    EXPECT_EQ (reader->info().frames, frames);
    EXPECT_TRUE (reader->info().isFloat);
    EXPECT_EQ (reader->info().sampleRate, 48000.0);
}

TEST (AudioFileWriter, AnAiffStopsShortOfFourGibibytesWithAReason)
{
    HeaderSink sink;
    std::string reason;
    auto writer = AudioFileWriter::create (sink, FileKind::aiff, 48000.0, 32, false, reason);
    ASSERT_NE (writer, nullptr) << reason;
    EXPECT_LT (writeFrames (*writer, 1ull << 29), 1ull << 29);
    EXPECT_EQ (writer->failure(), "an AIFF file holds less than 4 GiB of audio; write WAV or FLAC");
}
