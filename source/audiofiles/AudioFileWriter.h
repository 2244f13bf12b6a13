#pragma once

#include "AudioFileReader.h"

namespace corvantis::audiofiles
{

/** Writes stereo floats to a WAV, AIFF or FLAC file, in the renderer's
    bytes: WAV of 8, 16 or 24 bits or 32-bit float (RF64 past 4 GiB of
    audio), AIFF of 8, 16, 24 or 32 bits, FLAC of 16 or 24 bits. Integers
    are the float times 2^31 - 1, rounded to even, clamped, and cut to the
    width.
*/
class AudioFileWriter
{
public:
    virtual ~AudioFileWriter() = default;

    /** Starts a file on sink, which must outlive the writer, with its
        header. Null, with the reason, when kind holds no such samples. */
    static std::unique_ptr<AudioFileWriter> create (ByteSink& sink, FileKind kind, double sampleRate,
                                                    int bits, bool isFloat, std::string& reason);

    /** Which sample formats a kind holds, as a reason quotes them. */
    static const char* choicesFor (FileKind kind) noexcept;

    /** Appends frames; false when that failed, with failure() saying why
        if the sink did not. */
    virtual bool write (const float* left, const float* right, int frames) = 0;

    /** Completes the header once the audio is written; false when that failed. */
    virtual bool finish() = 0;

    const std::string& failure() const noexcept { return problem; }

protected:
    std::string problem;
};

} // namespace corvantis::audiofiles
