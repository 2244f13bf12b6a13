// The page's reading and writing of audio files: the core's reader and WAV
// writer, which the renderer runs, behind a few C functions for JavaScript
// (web/site/files.js). One file is open at a time, from its bytes copied
// into this module's memory; one WAV is written at a time, its bytes handed
// over as they are made, but for its start, which the writer comes back to.

#include "AudioFileReader.h"
#include "AudioFileWriter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using namespace corvantis::audiofiles;

namespace
{
constexpr int block = AudioFileReader::maxBlock;

struct OpenFile
{
    unsigned char* bytes = nullptr;
    size_t size = 0;
    std::unique_ptr<MemorySource> source;
    std::unique_ptr<AudioFileReader> reader;
    std::string reason;
    float left[block] {}, right[block] {};
} file;

void closeFile()
{
    file.reader.reset();
    file.source.reset();
    std::free (file.bytes);
    file.bytes = nullptr;
    file.size = 0;
}

/** A WAV's first bytes, kept for the writer to go back to, then the rest
    handed over as made: what was handed over cannot be written again. */
class HandOverSink final : public ByteSink
{
public:
    static constexpr size_t kept = 4096;

    bool write (const void* data, size_t size) override
    {
        const auto* from = static_cast<const unsigned char*> (data);

        for (; size > 0 && at < kept; --size, ++at, ++from)
            head[at] = *from;

        end = std::max (end, at);

        if (size > 0)
        {
            if (at != end)
                return false;

            // Without the memory this traps, which the page reports.
            pending.insert (pending.end(), from, from + size);
            at += size;
        }

        end = std::max (end, at);
        return true;
    }

    bool seek (uint64_t position) override
    {
        if (position > end || (position > kept && position != end))
            return false;

        at = (size_t) position;
        return true;
    }

    uint64_t position() override { return at; }

    unsigned char head[kept] {};
    std::vector<unsigned char> pending;
    size_t at = 0, end = 0;
};

struct Wav
{
    HandOverSink sink;
    std::unique_ptr<AudioFileWriter> writer;
    std::string reason;
    float left[block] {}, right[block] {};
};

std::unique_ptr<Wav> wav;
}

extern "C"
{
//==============================================================================
/** Room for a file's bytes, for the caller to fill; null without the memory. */
unsigned char* corvantis_file_buffer (size_t size)
{
    closeFile();
    file.bytes = static_cast<unsigned char*> (std::malloc (std::max<size_t> (size, 1)));
    file.size = file.bytes != nullptr ? size : 0;
    return file.bytes;
}

/** Reads the header of the file in the buffer: 1, or 0 with the reason. */
int corvantis_file_open()
{
    file.reader.reset();
    file.source = std::make_unique<MemorySource> (file.bytes, file.size);
    file.reader = AudioFileReader::open (*file.source, file.reason);
    return file.reader != nullptr ? 1 : 0;
}

/** The reason of the last refusal, in UTF-8. */
const char* corvantis_file_reason()
{
    return file.reader != nullptr && ! file.reader->failure().empty() ? file.reader->failure().c_str() : file.reason.c_str();
}

const char* corvantis_file_kind() { return nameOf (file.reader->info().kind); }
int corvantis_file_channels() { return file.reader->info().channels; }
double corvantis_file_rate() { return file.reader->info().sampleRate; }
int corvantis_file_bits() { return file.reader->info().bitsPerSample; }
int corvantis_file_is_float() { return file.reader->info().isFloat ? 1 : 0; }
double corvantis_file_frames() { return (double) file.reader->info().frames; }
float* corvantis_file_left() { return file.left; }
float* corvantis_file_right() { return file.right; }

/** The next block into left and right: its frames, 0 at the end, -1 when refused. */
int corvantis_file_read()
{
    return file.reader->read (file.left, file.right, block);
}

void corvantis_file_close()
{
    closeFile();
}

//==============================================================================
/** Starts a stereo WAV: bits 8, 16 or 24, or 32 as float. 1, or 0 with the reason. */
int corvantis_wav_begin (double sampleRate, int bits, int isFloat)
{
    wav = std::make_unique<Wav>();
    wav->writer = AudioFileWriter::create (wav->sink, FileKind::wav, sampleRate, bits, isFloat != 0, wav->reason);
    return wav->writer != nullptr ? 1 : 0;
}

float* corvantis_wav_left() { return wav->left; }
float* corvantis_wav_right() { return wav->right; }

/** Appends frames (up to a block) from left and right: 1, or 0 without the memory. */
int corvantis_wav_write (int frames)
{
    return wav->writer->write (wav->left, wav->right, std::clamp (frames, 0, block)) ? 1 : 0;
}

/** The bytes made since the last call, which the caller copies before the next. */
const unsigned char* corvantis_wav_pending() { return wav->sink.pending.data(); }
size_t corvantis_wav_pending_size() { return wav->sink.pending.size(); }
void corvantis_wav_taken() { wav->sink.pending.clear(); }

/** Completes the header: 1, or 0. The file's first bytes are then head_size of head. */
int corvantis_wav_finish() { return wav->writer->finish() ? 1 : 0; }
const unsigned char* corvantis_wav_head() { return wav->sink.head; }
size_t corvantis_wav_head_size() { return std::min (wav->sink.end, HandOverSink::kept); }
const char* corvantis_wav_reason() { return wav->reason.c_str(); }
void corvantis_wav_end() { wav.reset(); }
}
