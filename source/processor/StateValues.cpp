#include "StateValues.h"

juce::MemoryBlock stateBlobWith (const ParameterValues& values, TesselAudioProcessor& processor)
{
    for (const auto& [id, value] : values)
    {
        auto* parameter = processor.parameterState.getParameter (id);
        jassert (parameter != nullptr);

        // A float holds any value a user may type; what is past the range
        // clamps to its end all the same.
        if (parameter != nullptr)
            parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) juce::jlimit (-1.0e30, 1.0e30, value)));
    }

    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    return blob;
}

juce::MemoryBlock stateBlobWith (const ParameterValues& values)
{
    TesselAudioProcessor processor;
    return stateBlobWith (values, processor);
}
