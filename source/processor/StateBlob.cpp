#include "TesselAudioProcessor.h"
#include "StateText.h"

namespace
{
    const juce::Identifier idProperty { "id" };
    const juce::Identifier valueProperty { "value" };
    const juce::Identifier paramType { "PARAM" };
    constexpr juce::uint32 stateMagic = 0x21324356; // "VC2!" little-endian, as copyXmlToBinary writes it

    /** Drops "value"s that read as NaN, which no clamping can bring into a
        range: such a child counts as one without a value, so its parameter
        takes its default. Returns whether any child names the parameter. */
    bool sanitiseChildrenFor (juce::ValueTree& tree, const juce::String& parameterID)
    {
        bool found = false;

        for (auto child : tree)
        {
            if (child.getProperty (idProperty).toString() != parameterID)
                continue;

            found = true;

            if (child.hasProperty (valueProperty) && std::isnan ((float) child.getProperty (valueProperty)))
                child.removeProperty (valueProperty, nullptr);
        }

        return found;
    }
}

void TesselAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (auto xml = parameterState.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void TesselAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // The framework's envelope (as getXmlFromBinary reads it), with the text
    // checked before the XML reader sees it.
    if (data == nullptr || sizeInBytes <= 8)
        return;

    const auto* bytes = static_cast<const char*> (data);

    if (juce::ByteOrder::littleEndianInt (bytes) != stateMagic)
        return;

    const auto textLength = (int) juce::ByteOrder::littleEndianInt (bytes + 4);

    if (textLength <= 0)
        return;

    const auto* text = bytes + 8;
    const auto visible = StateText::visibleLength (text, juce::jmin (sizeInBytes - 8, textLength));

    if (! StateText::isSafeToParse (text, visible))
        return;

    auto xml = juce::parseXML (juce::String::fromUTF8 (text, visible));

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
            if (! sanitiseChildrenFor (newState, ranged->paramID))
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
