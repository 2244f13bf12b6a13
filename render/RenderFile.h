#pragma once

#include "RenderOptions.h"

#include <atomic>

class TesselAudioProcessor;

namespace corvantis::render
{

/** Frames the processor is given at a time. */
constexpr int blockSize = 4096;

/** Runs input through the processor, whose state is already set, into
    output: written to a temporary file beside output, then renamed into place
    (replacing an existing output only with force). progress goes from 0 to 1.
    Returns the reason when it fails, and then leaves no file behind.
*/
juce::String renderFile (TesselAudioProcessor& processor,
                         const juce::File& input,
                         const juce::File& output,
                         SampleFormat format,
                         bool force,
                         std::atomic<float>& progress);

} // namespace corvantis::render
