#pragma once

#include <juce_core/juce_core.h>

/** Reading a state file chosen with "Load a saved state...".

    The framework's loader reads whatever was chosen to its end: it blocks
    forever on a FIFO, and reads a device such as /dev/zero or a file of many
    gigabytes until memory runs out, all on the message thread. This reads
    only a regular file, opened without blocking, of at most maxBytes, which
    leaves room for any hand-edited state (one the processor writes is a few
    hundred bytes, and the state reader refuses more than 256 tags anyway).
*/
namespace StateFile
{
constexpr juce::int64 maxBytes = 16 * 1024 * 1024;

/** Reads the whole file into data; false when it is no regular file, is
    larger than maxBytes or cannot be read in full.
*/
bool read (const juce::File& file, juce::MemoryBlock& data);
}
