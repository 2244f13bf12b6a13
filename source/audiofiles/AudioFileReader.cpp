#include "AudioFileReader.h"

#include "PcmFiles.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace corvantis::audiofiles
{

size_t MemorySource::read (void* destination, size_t size)
{
    const auto count = std::min (size, length - offset);

    if (count == 0)
        return 0;

    std::memcpy (destination, bytes + offset, count);
    offset += count;
    return count;
}

bool MemorySource::seek (uint64_t newPosition)
{
    if (newPosition > length)
        return false;

    offset = (size_t) newPosition;
    return true;
}

const char* nameOf (FileKind kind) noexcept
{
    switch (kind)
    {
        case FileKind::wav: return "WAV";
        case FileKind::aiff: return "AIFF";
        case FileKind::flac: return "FLAC";
    }

    return "";
}

namespace detail
{
std::string numberText (double value)
{
    char text[64];
    std::snprintf (text, sizeof text, "%.10g", value);
    return text;
}

// A rate past a megahertz is no recording's: such a header is damaged, and
// the equaliser's design would take it at its word.
constexpr double highestRate = 1.0e6;

std::string checkChannelsAndRate (long long channels, double rate)
{
    if (channels == 0)
        return "damaged: the header gives 0 channels";

    if (channels > 2)
        return "unsupported: " + std::to_string (channels) + " channels; mono or stereo only";

    if (std::isnan (rate))
        return "damaged: the header's sample rate is not a number";

    if (rate == 0.0)
        return "damaged: the header gives a sample rate of 0 Hz";

    if (! (rate >= 1.0 && rate <= highestRate))
        return "unsupported sample rate " + numberText (rate) + " Hz; from 1 Hz to 1 MHz";

    return {};
}
}

std::unique_ptr<AudioFileReader> AudioFileReader::open (ByteSource& source, std::string& reason)
{
    unsigned char header[12] {};
    const auto got = source.read (header, sizeof header);
    const auto is = [&] (size_t offset, const char* mark) { return got >= offset + 4 && std::memcmp (header + offset, mark, 4) == 0; };

    if ((is (0, "RIFF") || is (0, "RF64")) && is (8, "WAVE"))
        return detail::openWav (source, header, reason);

    if (is (0, "FORM") && (is (8, "AIFF") || is (8, "AIFC")))
        return detail::openAiff (source, header, reason);

    // libFLAC passes over an ID3v2 tag in front of the stream itself.
    if (is (0, "fLaC") || (got >= 3 && std::memcmp (header, "ID3", 3) == 0))
    {
        if (! source.seek (0))
        {
            reason = "unreadable";
            return nullptr;
        }

        return detail::openFlac (source, reason);
    }

    if (is (0, "RIFF") || is (0, "RF64") || is (0, "FORM"))
        reason = got < sizeof header ? "truncated or damaged (the header cannot be read)" : "not audio (WAV, AIFF or FLAC)";
    else
        reason = "not audio (WAV, AIFF or FLAC)";

    return nullptr;
}

int AudioFileReader::read (float* left, float* right, int frames)
{
    if (! refusal.empty())
        return -1;

    frames = std::clamp (frames, 0, maxBlock);
    const int got = readFrames (left, right, frames);

    if (got < 0)
        return -1;

    // The clip lets a NaN through, and one NaN in the equaliser's memory
    // would silence the rest of the file, so such a file is refused.
    if (fileInfo.isFloat)
        for (int i = 0; i < got; ++i)
            if (! std::isfinite (left[i]) || ! std::isfinite (right[i]))
            {
                refusal = "a sample is not a finite number (NaN or infinite) at frame " + std::to_string (position + (uint64_t) i);
                return -1;
            }

    position += (uint64_t) got;
    return got;
}

} // namespace corvantis::audiofiles
