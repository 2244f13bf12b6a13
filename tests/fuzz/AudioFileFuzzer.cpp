// libFuzzer target: any bytes at all as an audio file, read to its end or its
// refusal. Every read must keep to its contract: no more frames than asked
// for, full blocks until the end, a reason with every refusal, integers in
// [-1, 1] (32 bits round to 1 at the top) and floats finite. The sanitizers catch the rest, and
// -malloc_limit_mb any allocation that a header's claim drives.

#include "AudioFileReader.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

using corvantis::audiofiles::AudioFileReader;

namespace
{
[[noreturn]] void breach (const char* what)
{
    std::fprintf (stderr, "reader contract broken: %s\n", what);
    std::abort();
}
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    corvantis::audiofiles::MemorySource source (data, size);
    std::string reason;
    const auto reader = AudioFileReader::open (source, reason);

    if (reader == nullptr)
    {
        if (reason.empty())
            breach ("a refusal without a reason");

        return 0;
    }

    const auto& info = reader->info();

    if (info.channels < 1 || info.channels > 2 || ! (info.sampleRate >= 1.0 && info.sampleRate <= 1.0e6))
        breach ("an opened file with channels or a rate that the checks refuse");

    static float left[AudioFileReader::maxBlock], right[AudioFileReader::maxBlock];
    // Blocks of an odd size, so that the FLAC reader's frames straddle them.
    constexpr int block = 1000;
    bool ended = false;

    for (;;)
    {
        const int frames = reader->read (left, right, block);

        if (frames < 0)
        {
            if (reader->failure().empty())
                breach ("a failed read without a reason");

            break;
        }

        if (frames > block || (ended && frames != 0))
            breach ("more frames than asked for, or frames after a short block");

        for (int i = 0; i < frames; ++i)
            if (! std::isfinite (left[i]) || ! std::isfinite (right[i])
                || (! info.isFloat && (std::fabs (left[i]) > 1.0f || std::fabs (right[i]) > 1.0f))
                || (info.channels == 1 && left[i] != right[i]))
                breach ("a sample out of its range, or mono whose channels differ");

        if (frames == 0)
        {
            if (reader->framesRead() == 0)
                breach ("an opened file with no audio");

            break;
        }

        ended = frames < block;
    }

    return 0;
}
