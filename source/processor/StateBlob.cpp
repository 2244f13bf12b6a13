#include "TesselAudioProcessor.h"

namespace
{
    const juce::Identifier idProperty { "id" };
    const juce::Identifier valueProperty { "value" };
    const juce::Identifier paramType { "PARAM" };

    bool hasChildWithId (const juce::ValueTree& tree, const juce::String& parameterID)
    {
        for (const auto& child : tree)
            if (child.getProperty (idProperty).toString() == parameterID)
                return true;

        return false;
    }
}

void TesselAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (auto xml = parameterState.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void TesselAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr)
        return;

    auto newState = juce::ValueTree::fromXml (*xml);

    // A document may lack some parameters. Those keep their current values, so
    // their children are appended here with that value: the framework would
    // otherwise reset them to their defaults, and a blob saved afterwards would
    // lose them. Appending in ID order keeps the tree's layout the one the
    // framework itself would build.
    juce::StringArray missing;

    for (auto* parameter : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (! hasChildWithId (newState, ranged->paramID))
                missing.add (ranged->paramID);

    missing.sort (false); // byte order of the IDs

    for (const auto& parameterID : missing)
    {
        juce::ValueTree child { paramType };
        child.setProperty (idProperty, parameterID, nullptr);
        child.setProperty (valueProperty, getParameterValue (parameterID, 0.0f), nullptr);
        newState.appendChild (child, nullptr);
    }

    parameterState.replaceState (newState);
}
