#pragma once

#include "TesselAudioProcessor.h"

#include <string>

/** What must hold after any input to setStateInformation: every parameter in
    its range and on its grid, and the saved state reloading to the same values
    in a fresh processor. Returns a description of the first breach, or "". */
inline std::string stateInvariantBreach (TesselAudioProcessor& processor)
{
    for (auto* p : processor.getParameters())
    {
        auto& param = *dynamic_cast<juce::RangedAudioParameter*> (p);
        const auto& range = param.getNormalisableRange();
        const float value = processor.getParameterValue (param.paramID, std::nanf (""));

        if (! (value >= range.start && value <= range.end) || range.snapToLegalValue (value) != value)
            return param.paramID.toStdString() + " holds " + std::to_string (value);
    }

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);

    TesselAudioProcessor fresh;
    fresh.setStateInformation (saved.getData(), (int) saved.getSize());

    for (auto* p : processor.getParameters())
    {
        const auto& id = dynamic_cast<juce::RangedAudioParameter*> (p)->paramID;

        if (fresh.getParameterValue (id, -1.0e9f) != processor.getParameterValue (id, -2.0e9f))
            return "the saved state reloads " + id.toStdString() + " differently";
    }

    return {};
}
