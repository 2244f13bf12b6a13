#pragma once

#include <juce_core/juce_core.h>

namespace corvantis::render
{

/** Decodes the whole of a FLAC file with libFLAC and describes the first
    damage it finds, with the frame where decoding found it ("a frame's
    checksum does not match at frame 4096"), or a checksum of the audio that
    differs from the one in the header. Empty for a file that decodes
    cleanly, and for one that merely ends early: the render reports that.
*/
juce::String findFlacDamage (const juce::File& file);

} // namespace corvantis::render
