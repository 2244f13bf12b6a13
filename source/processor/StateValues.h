#pragma once

#include "TesselAudioProcessor.h"

#include <utility>
#include <vector>

/** Parameter IDs with plain values, in the order they are set. */
using ParameterValues = std::vector<std::pair<juce::String, double>>;

/** Sets each named parameter of the processor to its plain value, clamped to
    its range and snapped to its grid as the editor's controls are, and
    returns the processor's state blob as "Save current state..." writes it.
    Every ID must name a parameter; the callers check what users typed.
*/
juce::MemoryBlock stateBlobWith (const ParameterValues& values, TesselAudioProcessor& processor);

/** The same, starting from a fresh processor's defaults. */
juce::MemoryBlock stateBlobWith (const ParameterValues& values);
