#include "Parameters.h"
#include "TesselAudioProcessor.h"

std::unique_ptr<juce::AudioParameterFloat> makeFloatParameter (const juce::String& parameterID,
                                                               const juce::String& name,
                                                               float minimum,
                                                               float maximum,
                                                               float interval,
                                                               float defaultValue,
                                                               const juce::String& label)
{
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { parameterID, 1 },
                                                        name,
                                                        juce::NormalisableRange<float> { minimum, maximum, interval },
                                                        defaultValue,
                                                        juce::AudioParameterFloatAttributes().withLabel (label));
}

juce::AudioProcessorValueTreeState::ParameterLayout TesselAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (makeFloatParameter (ParameterIDs::input, "Input", -24.0f, 24.0f, 0.1f, 0.0f, " dB"),
                makeFloatParameter (ParameterIDs::low, "Low EQ", -18.0f, 18.0f, 0.1f, 0.0f, " dB"),
                makeFloatParameter (ParameterIDs::mid, "Mid EQ", -18.0f, 18.0f, 0.1f, 0.0f, " dB"),
                makeFloatParameter (ParameterIDs::high, "High EQ", -18.0f, 18.0f, 0.1f, 0.0f, " dB"),
                makeFloatParameter (ParameterIDs::drive, "Field Drive", 0.0f, 100.0f, 0.1f, 6.0f, " %"),
                makeFloatParameter (ParameterIDs::width, "Spatial Width", 0.0f, 200.0f, 0.1f, 100.0f, " %"),
                makeFloatParameter (ParameterIDs::mix, "Wet Mix", 0.0f, 100.0f, 0.1f, 100.0f, " %"),
                makeFloatParameter (ParameterIDs::output, "Output", -24.0f, 12.0f, 0.1f, 0.0f, " dB"));

    return layout;
}

float TesselAudioProcessor::getParameterValue (juce::StringRef parameterID, float fallback) const noexcept
{
    // The value is in plain units (dB or percent), not 0 to 1. The pointer is null for an ID the
    // tree doesn't know, which leads to the fallback.
    if (auto* value = parameterState.getRawParameterValue (parameterID))
        return value->load();

    return fallback;
}
