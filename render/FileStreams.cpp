#include "FileStreams.h"

namespace corvantis::render
{

FileSource::FileSource (juce::FileInputStream* file)
    : length ((uint64_t) file->getTotalLength()), stream (file, 1 << 20, true)
{
}

size_t FileSource::read (void* destination, size_t size)
{
    size_t done = 0;

    // The framework's streams read at most 2 GiB at a time.
    while (done < size)
    {
        const auto piece = (int) std::min<size_t> (size - done, 1 << 30);
        const auto got = stream.read (static_cast<char*> (destination) + done, piece);

        if (got <= 0)
            break;

        done += (size_t) got;
    }

    return done;
}

bool FileSource::seek (uint64_t position)
{
    return position <= length && stream.setPosition ((juce::int64) position);
}

uint64_t FileSource::position()
{
    return (uint64_t) stream.getPosition();
}

} // namespace corvantis::render
