#include "TesselAudioProcessor.h"
#include "StateText.h"

#include <cmath>
#include <set>

namespace
{
const juce::Identifier idProperty { "id" };
const juce::Identifier valueProperty { "value" };
const juce::Identifier paramType { "PARAM" };
constexpr juce::uint32 stateMagic = 0x21324356; // "VC2!" little-endian, as copyXmlToBinary writes it

/** A "value" that gives no usable number: NaN, which no clamping can bring
    into a range, or a text whose exponent is too long for the framework's
    number reader (it overflows an int on it). */
bool isUnusableValue (const juce::var& value)
{
    const auto text = value.toString();

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        if (*p != 'e' && *p != 'E')
            continue;

        auto digits = p + 1;

        if (*digits == '+' || *digits == '-')
            ++digits;

        int count = 0;

        for (; digits.isDigit(); ++digits)
            ++count;

        if (count > 4)
            return true;
    }

    return std::isnan ((float) value);
}

/** Prepares the children that name a parameter: an unusable "value" (see
    above) is dropped, and a child left without one is given the default,
    which is what the framework reads for it. Written out, such a child
    then keeps its value like every other. Returns whether any child names
    the parameter. */
bool completeChildrenFor (juce::ValueTree& tree, const juce::RangedAudioParameter& parameter)
{
    bool found = false;

    for (auto child : tree)
    {
        if (child.getProperty (idProperty).toString() != parameter.paramID)
            continue;

        found = true;

        if (child.hasProperty (valueProperty) && isUnusableValue (child.getProperty (valueProperty)))
            child.removeProperty (valueProperty, nullptr);

        if (! child.hasProperty (valueProperty))
            child.setProperty (valueProperty, parameter.convertFrom0to1 (parameter.getDefaultValue()), nullptr);
    }

    return found;
}

/** Whether the blob saved from this tree will pass the checks a load
    applies, so that every state this processor accepts also reloads. Every
    parameter's child has its "value" by now, so saving adds no attribute. */
bool reloadsWhenSaved (const juce::ValueTree& tree)
{
    auto xml = tree.createXml();

    if (xml == nullptr)
        return false;

    const auto text = xml->toString (juce::XmlElement::TextFormat().singleLine());
    return StateText::isSafeToParse (text.toRawUTF8(), (int) text.getNumBytesAsUTF8());
}

/** An attribute named twice in one element makes a document ill-formed.
    The framework's reader keeps both, the tree reads the first and the
    writer keeps the last, so such a state would reload differently from
    how it was saved. */
bool hasRepeatedAttribute (const juce::XmlElement& element)
{
    std::set<juce::String> names;

    for (int i = 0; i < element.getNumAttributes(); ++i)
        if (! names.insert (element.getAttributeName (i)).second)
            return true;

    for (auto* child : element.getChildIterator())
        if (hasRepeatedAttribute (*child))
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
    loadState (data, sizeInBytes);
}

bool TesselAudioProcessor::loadState (const void* data, int sizeInBytes)
{
    // The framework's envelope (as getXmlFromBinary reads it), with the text
    // checked before the XML reader sees it.
    if (data == nullptr || sizeInBytes <= 8)
        return false;

    const auto* bytes = static_cast<const char*> (data);

    if (juce::ByteOrder::littleEndianInt (bytes) != stateMagic)
        return false;

    const auto textLength = (int) juce::ByteOrder::littleEndianInt (bytes + 4);

    if (textLength <= 0)
        return false;

    const auto* text = bytes + 8;
    const auto visible = StateText::visibleLength (text, juce::jmin (sizeInBytes - 8, textLength));

    if (! StateText::isSafeToParse (text, visible))
        return false;

    auto xml = juce::parseXML (juce::String::fromUTF8 (text, visible));

    if (xml == nullptr || hasRepeatedAttribute (*xml))
        return false;

    auto newState = juce::ValueTree::fromXml (*xml);

    // A document may lack some parameters. Those keep their current values, so
    // their children are appended here with that value: the framework would
    // otherwise reset them to their defaults, and a blob saved afterwards would
    // lose them. Appending in ID order keeps the tree's layout the one the
    // framework itself would build.
    juce::StringArray missing;

    for (auto* parameter : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (! completeChildrenFor (newState, *ranged))
                missing.add (ranged->paramID);

    missing.sort (false); // byte order of the IDs

    for (const auto& parameterID : missing)
    {
        juce::ValueTree child { paramType };
        child.setProperty (idProperty, parameterID, nullptr);
        child.setProperty (valueProperty, getParameterValue (parameterID, 0.0f), nullptr);
        newState.appendChild (child, nullptr);
    }

    if (! reloadsWhenSaved (newState))
        return false;

    parameterState.replaceState (newState);
    return true;
}
