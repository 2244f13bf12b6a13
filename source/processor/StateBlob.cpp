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

    /** Drops unusable "value"s (see above): such a child counts as one without
        a value, so its parameter takes its default. Returns whether any child
        names the parameter. */
    bool sanitiseChildrenFor (juce::ValueTree& tree, const juce::String& parameterID)
    {
        bool found = false;

        for (auto child : tree)
        {
            if (child.getProperty (idProperty).toString() != parameterID)
                continue;

            found = true;

            if (child.hasProperty (valueProperty) && isUnusableValue (child.getProperty (valueProperty)))
                child.removeProperty (valueProperty, nullptr);
        }

        return found;
    }

    /** Whether the blob saved from this tree will pass the checks a load
        applies, so that every state this processor accepts also reloads. A
        load can add children and values to a document, so the check is made
        on the completed tree as it will be written, counting a "value" for
        each parameter child that lacks one, since a change of that parameter
        writes it.
    */
    bool reloadsWhenSaved (const juce::ValueTree& tree, const juce::AudioProcessorValueTreeState& parameterState)
    {
        auto xml = tree.createXml();

        if (xml == nullptr)
            return false;

        int valuesToCome = 0;

        for (const auto& child : tree)
            if (! child.hasProperty (valueProperty)
                && parameterState.getParameter (child.getProperty (idProperty).toString()) != nullptr)
                ++valuesToCome;

        const auto text = xml->toString (juce::XmlElement::TextFormat().singleLine());
        return StateText::isSafeToParse (text.toRawUTF8(), (int) text.getNumBytesAsUTF8(), valuesToCome);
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

    if (xml == nullptr || hasRepeatedAttribute (*xml))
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

    if (! reloadsWhenSaved (newState, parameterState))
        return;

    parameterState.replaceState (newState);
}
