#include "ParameterTable.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

using namespace testing_helpers;

TEST (Parameters, TableInCreationOrder)
{
    TesselAudioProcessor p;
    const auto& params = p.getParameters();
    // Stops the test on a wrong count, before the loop indexes the list with 0 to 7.
    ASSERT_EQ (params.size(), 8);

    for (int i = 0; i < 8; ++i)
    {
        const auto& row = parameterTable[i];
        auto* param = dynamic_cast<juce::AudioParameterFloat*> (params[i]);
        ASSERT_NE (param, nullptr) << row.id;

        EXPECT_EQ (param->paramID, row.id);
        EXPECT_EQ (param->getVersionHint(), 1) << row.id;
        EXPECT_EQ (param->getName (100), row.name);
        EXPECT_EQ (param->getLabel(), row.label);
        EXPECT_EQ (param->range.start, row.minimum) << row.id;
        EXPECT_EQ (param->range.end, row.maximum) << row.id;
        EXPECT_EQ (param->range.interval, 0.1f) << row.id;
        EXPECT_EQ (param->range.skew, 1.0f) << row.id;
        EXPECT_FALSE (param->range.symmetricSkew);
        EXPECT_EQ (param->get(), row.defaultValue) << row.id;
        // -999 lies outside every range in the table, so a fallback cannot pass for a default.
        EXPECT_EQ (p.getParameterValue (row.id, -999.0f), row.defaultValue) << row.id;
        EXPECT_EQ (static_cast<juce::AudioProcessorParameter*> (param)->getNumSteps(), juce::AudioProcessor::getDefaultNumParameterSteps()) << row.id;
        EXPECT_TRUE (param->isAutomatable());
        EXPECT_FALSE (param->isMetaParameter());
        EXPECT_EQ (param->getCategory(), juce::AudioProcessorParameter::genericParameter);
    }
}

TEST (Parameters, NormalisedDefaultsAndEnds)
{
    TesselAudioProcessor p;

    // Normalised means (value - minimum) / (maximum - minimum): drive gives 6 / 100, and output
    // gives (0 + 24) / 36 = 2/3.
    EXPECT_FLOAT_EQ (parameter (p, "drive").getValue(), 0.06f);
    EXPECT_FLOAT_EQ (parameter (p, "output").getValue(), 2.0f / 3.0f);
    EXPECT_FLOAT_EQ (parameter (p, "mix").getValue(), 1.0f);
    EXPECT_FLOAT_EQ (parameter (p, "width").getValue(), 0.5f);

    parameter (p, "output").setValueNotifyingHost (1.0f);
    parameter (p, "input").setValueNotifyingHost (0.0f);
    EXPECT_EQ (p.getParameterValue ("output", 0.0f), 12.0f);
    EXPECT_EQ (p.getParameterValue ("input", 0.0f), -24.0f);
}

TEST (Parameters, UnknownIdsReadAsTheFallback)
{
    TesselAudioProcessor p;
    // 1.5 is no parameter's default, so it can only be the fallback. The "Drive" line shows that
    // ids are case-sensitive.
    EXPECT_EQ (p.getParameterValue ("gain", 1.5f), 1.5f);
    EXPECT_EQ (p.getParameterValue ("Drive", 1.5f), 1.5f);
    EXPECT_EQ (p.getParameterValue ("", 1.5f), 1.5f);
}

TEST (Parameters, ValuesAreSnappedAndClamped)
{
    const struct
    {
        const char* id;
        float requested, stored;
    } cases[] = {
        { "drive", 33.33f, 33.3f },
        { "width", 250.0f, 200.0f },
        { "low", -30.0f, -18.0f },
        { "output", 12.04f, 12.0f },
        { "width", 0.04f, 0.0f },
        { "input", -3.46f, -3.5f },
    };

    for (const auto& c : cases)
    {
        TesselAudioProcessor p;
        setPlain (p, c.id, c.requested);
        EXPECT_FLOAT_EQ (p.getParameterValue (c.id, 0.0f), c.stored) << c.id << " " << c.requested;
    }
}

TEST (Parameters, TextShowsOneDecimalWithoutTheLabel)
{
    TesselAudioProcessor p;
    EXPECT_EQ (parameter (p, "drive").getCurrentValueAsText(), "6.0");
    EXPECT_EQ (parameter (p, "mix").getCurrentValueAsText(), "100.0");

    setPlain (p, "drive", 33.33f);
    EXPECT_EQ (parameter (p, "drive").getCurrentValueAsText(), "33.3");

    setPlain (p, "output", -24.0f);
    EXPECT_EQ (parameter (p, "output").getCurrentValueAsText(), "-24.0");

    // Typed text is read as a number, then snapped like any other value.
    auto& width = parameter (p, "width");
    width.setValueNotifyingHost (width.getValueForText ("57.26"));
    EXPECT_FLOAT_EQ (p.getParameterValue ("width", 0.0f), 57.3f);
}
