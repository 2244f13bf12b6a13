#pragma once

#include "ByteStreams.h"

#include <cstdint>
#include <memory>
#include <string>

namespace corvantis::audiofiles
{

enum class FileKind
{
    wav,
    aiff,
    flac
};

/** The name users know a kind of file by: "WAV", "AIFF" or "FLAC". */
const char* nameOf (FileKind kind) noexcept;

/** What a file's header says of its audio, once the reader has checked it. */
struct AudioFileInfo
{
    FileKind kind = FileKind::wav;
    int channels = 0;    // 1 or 2
    double sampleRate = 0.0;
    int bitsPerSample = 0;
    bool isFloat = false;
    /** The frames the header declares; a FLAC stream may declare none (0),
        and the reader then reads to its end. */
    uint64_t frames = 0;
};

/** A WAV, AIFF or FLAC file read a block at a time as stereo floats (mono
    as two equal channels), or refused with the reason, such as "truncated:
    the file ends before frame 9000 that its header declares". Integer
    samples come out as their value over 2^31 once left-justified in 32 bits.
    A reader allocates its buffers as it opens, and never more whatever the
    file claims, and every read makes progress or ends.
*/
class AudioFileReader
{
public:
    /** The most frames one read gives. */
    static constexpr int maxBlock = 4096;

    virtual ~AudioFileReader() = default;

    /** Reads a file's header from source, which must outlive the reader.
        Returns null and sets reason when the file is refused. */
    static std::unique_ptr<AudioFileReader> open (ByteSource& source, std::string& reason);

    const AudioFileInfo& info() const noexcept { return fileInfo; }

    /** Fills left and right with up to frames (at most maxBlock) frames, and
        returns how many: as many as asked for until the audio ends, then
        fewer, then 0. Returns -1 once the file is refused, with the reason
        in failure(); everything read before was sound. */
    int read (float* left, float* right, int frames);

    /** Why the file was refused, or empty. */
    const std::string& failure() const noexcept { return refusal; }

    /** The frames read so far. */
    uint64_t framesRead() const noexcept { return position; }

protected:
    explicit AudioFileReader (const AudioFileInfo& info) : fileInfo (info) {}

    /** Reads up to frames frames; fewer only at the end. Sets refusal and
        returns -1 when the file fails. */
    virtual int readFrames (float* left, float* right, int frames) = 0;

    AudioFileInfo fileInfo;
    std::string refusal;

private:
    uint64_t position = 0;
};

} // namespace corvantis::audiofiles
