#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/** The IDs under which the parameters are stored and looked up. */
namespace ParameterIDs
{
constexpr const char* input = "input";
constexpr const char* low = "low";
constexpr const char* mid = "mid";
constexpr const char* high = "high";
constexpr const char* drive = "drive";
constexpr const char* width = "width";
constexpr const char* mix = "mix";
constexpr const char* output = "output";
}

/** A linear float parameter on the grid (minimum, maximum, interval), with the
    label shown beside its value.
*/
std::unique_ptr<juce::AudioParameterFloat> makeFloatParameter (const juce::String& parameterID,
                                                               const juce::String& name,
                                                               float minimum,
                                                               float maximum,
                                                               float interval,
                                                               float defaultValue,
                                                               const juce::String& label);
