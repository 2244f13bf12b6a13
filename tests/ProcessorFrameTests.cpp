#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace testing_helpers;

namespace
{
bool sectionsAreIdentity (const TesselAudioProcessor& p)
{
    for (const auto& channel : p.filterSections)
        for (const auto& s : channel)
            if (! (s.b0 == 1.0f && s.b1 == 0.0f && s.b2 == 0.0f && s.a1 == 0.0f && s.a2 == 0.0f
                   && s.x1 == 0.0f && s.x2 == 0.0f && s.y1 == 0.0f && s.y2 == 0.0f))
                return false;
    return true;
}

bool memoryIsClear (const TesselAudioProcessor& p)
{
    for (const auto& channel : p.filterSections)
        for (const auto& s : channel)
            if (s.x1 != 0.0f || s.x2 != 0.0f || s.y1 != 0.0f || s.y2 != 0.0f)
                return false;
    return true;
}
}

TEST (ProcessorFrame, ConstantAnswersOfANewProcessor)
{
    TesselAudioProcessor p;

    EXPECT_EQ (p.getName(), "Corvantis");
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_FALSE (p.supportsDoublePrecisionProcessing());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.currentSampleRate, 44100.0);
    EXPECT_TRUE (sectionsAreIdentity (p));

    // -1 and 5 lie outside the single program, yet must give an empty name just as 0 does.
    for (int index : { -1, 0, 5 })
        EXPECT_EQ (p.getProgramName (index), juce::String());

    p.setCurrentProgram (3);
    EXPECT_EQ (p.getCurrentProgram(), 0);

    ASSERT_EQ (p.getBusCount (true), 1);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getMainBusNumInputChannels(), 2);
    EXPECT_EQ (p.getMainBusNumOutputChannels(), 2);
}

TEST (ProcessorFrame, OnlyStereoInAndOutIsSupported)
{
    using Set = juce::AudioChannelSet;
    TesselAudioProcessor p;

    struct Case
    {
        juce::Array<Set> in, out;
        bool expected;
    };
    const Case cases[] = {
        { { Set::stereo() }, { Set::stereo() }, true },
        { { Set::mono() }, { Set::stereo() }, false },
        { { Set::stereo() }, { Set::mono() }, false },
        { { Set::disabled() }, { Set::stereo() }, false },
        { {}, { Set::stereo() }, false },
        { { Set::discreteChannels (2) }, { Set::stereo() }, false },
        { { Set::stereo() }, { Set::discreteChannels (2) }, false },
        { { Set::stereo() }, {}, false },
        { { Set::stereo(), Set::mono() }, { Set::stereo(), Set::quadraphonic() }, true },
    };

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses = c.in;
        layout.outputBuses = c.out;
        EXPECT_EQ (p.isBusesLayoutSupported (layout), c.expected)
            << layout.getMainInputChannelSet().getDescription() << " -> "
            << layout.getMainOutputChannelSet().getDescription();
    }

    // The framework defers to the rule when it checks a layout of matching bus counts.
    juce::AudioProcessor::BusesLayout monoIn;
    monoIn.inputBuses = { Set::mono() };
    monoIn.outputBuses = { Set::stereo() };
    EXPECT_FALSE (p.checkBusesLayoutSupported (monoIn));
    EXPECT_TRUE (p.checkBusesLayoutSupported (p.getBusesLayout()));
}

TEST (ProcessorFrame, PrepareToPlayKeepsAValidRate)
{
    const struct
    {
        double requested, stored;
    } cases[] = {
        { 0.0, 44100.0 },
        { -1.0, 44100.0 },
        { std::numeric_limits<double>::quiet_NaN(), 44100.0 },
        { 48000.0, 48000.0 },
        { 96000.0, 96000.0 },
    };

    for (const auto& c : cases)
    {
        TesselAudioProcessor p;
        p.prepareToPlay (22050.0, 512);
        p.prepareToPlay (c.requested, 64);
        EXPECT_EQ (p.currentSampleRate, c.stored) << c.requested;

        corvantis::EqualiserBank expected {};
        corvantis::designEqualiserBank (expected, c.stored, { 0.0f, 0.0f, 0.0f });
        EXPECT_EQ (p.filterSections[1][2].a2, expected[1][2].a2);
    }
}

TEST (ProcessorFrame, PrepareClearsMemoryAndDesignsFromCurrentGains)
{
    TesselAudioProcessor p;
    setPlain (p, "low", 6.0f);
    setPlain (p, "mid", -3.5f);
    setPlain (p, "high", 12.0f);
    p.prepareToPlay (48000.0, 256);

    auto buffer = makeTestSignal (512);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    // Without sound left in the history, the check that preparing clears it would prove nothing.
    ASSERT_FALSE (memoryIsClear (p));

    const auto before = p.filterSections;
    p.releaseResources();
    // releaseResources must leave both coefficients and history untouched, bit for bit.
    EXPECT_EQ (std::memcmp (&before, &p.filterSections, sizeof (before)), 0);

    // The new rate forces new coefficients. The gains are not passed in, so they have to come from
    // the current parameter values.
    p.prepareToPlay (44100.0, 256);
    EXPECT_TRUE (memoryIsClear (p));

    corvantis::EqualiserBank expected {};
    corvantis::designEqualiserBank (expected, 44100.0, { 6.0f, -3.5f, 12.0f });
    // expected starts zeroed and designing it leaves its history at zero, so one comparison covers
    // the coefficients and the cleared memory. Being bitwise, it would also catch a -0.0 that
    // memoryIsClear accepts.
    EXPECT_EQ (std::memcmp (&expected, &p.filterSections, sizeof (expected)), 0);
}

TEST (ProcessorFrame, EachEditorIsNewAndBelongsToTheCaller)
{
    TesselAudioProcessor p;
    // p is declared before the editors and so is destroyed after them, which matters because each
    // editor holds a reference to its processor.
    std::unique_ptr<juce::AudioProcessorEditor> first (p.createEditor());
    std::unique_ptr<juce::AudioProcessorEditor> second (p.createEditor());

    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    EXPECT_NE (first.get(), second.get());
    EXPECT_NE (dynamic_cast<juce::GenericAudioProcessorEditor*> (first.get()), nullptr);
    EXPECT_TRUE (first->isResizable());
    EXPECT_EQ (&first->processor, &p);
}

TEST (ProcessorFrame, FactoryMakesATesselProcessor)
{
    std::unique_ptr<juce::AudioProcessor> p (createPluginFilter());
    EXPECT_NE (dynamic_cast<TesselAudioProcessor*> (p.get()), nullptr);
}
