#include "TestHelpers.h"
#include "StereoChain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if ! defined(__aarch64__)
 #include <xmmintrin.h>
#endif

using namespace testing_helpers;

namespace
{
/** The calling thread's floating-point control bits, flush-to-zero among them. */
std::uint64_t floatingPointMode()
{
#if defined(__aarch64__)
    std::uint64_t fpcr;
    asm volatile("mrs %0, fpcr"
                 : "=r"(fpcr));
    return fpcr;
#else
    return _mm_getcsr();
#endif
}

struct ChainFixture : ::testing::Test
{
    TesselAudioProcessor p;
    juce::MidiBuffer midi;

    void SetUp() override { p.prepareToPlay (48000.0, 512); }

    juce::AudioBuffer<float> run (juce::AudioBuffer<float> buffer)
    {
        p.processBlock (buffer, midi);
        return buffer;
    }

    /** Output for a constant input after the filters have settled. */
    std::pair<float, float> settled (float left, float right)
    {
        juce::AudioBuffer<float> buffer (2, 48000);
        juce::FloatVectorOperations::fill (buffer.getWritePointer (0), left, 48000);
        juce::FloatVectorOperations::fill (buffer.getWritePointer (1), right, 48000);
        auto out = run (buffer);
        return { out.getSample (0, 47999), out.getSample (1, 47999) };
    }
};
}

TEST_F (ChainFixture, DefaultsAreNotTransparent)
{
    // k = 1.36: small signals come out k / tanh (k) louder; full scale stays full scale.
    const auto [small, smallR] = settled (0.001f, 0.001f);
    // The curve is tanh (k * x) / tanh (k). For small x, tanh (k * x) is nearly k * x, which
    // leaves the gain k / tanh (k); at x = 1 both parts are equal and the result is 1.
    EXPECT_NEAR (small / 0.001f, 1.36 / std::tanh (1.36), 1e-3);
    EXPECT_NEAR (small / 0.001f, 1.552, 1e-3);

    const auto [full, fullR] = settled (1.0f, -1.0f);
    EXPECT_NEAR (full, 1.0f, 1e-5);
    EXPECT_NEAR (fullR, -1.0f, 1e-5);
}

TEST_F (ChainFixture, ZeroDriveStillShapes)
{
    setPlain (p, "drive", 0.0f);
    // With no drive k is 1, so small signals still come out 1 / tanh (1), about 1.313 times
    // louder.
    EXPECT_NEAR (settled (0.001f, 0.001f).first / 0.001f, 1.0 / std::tanh (1.0), 1e-3);
    EXPECT_NEAR (settled (1.0f, 1.0f).first, 1.0f, 1e-5);
}

TEST_F (ChainFixture, ZeroMixPassesTheDrySignalClippedWhileTheWetPathRuns)
{
    setPlain (p, "mix", 0.0f);
    setPlain (p, "input", 12.0f);

    // A level of 1.4 can push samples past full scale, which gives the clip something to do. The
    // exact comparison below also shows that the 12 dB input gain stays out of the dry signal.
    auto input = makeTestSignal (1024, 7u, 1.4f);
    auto out = run (input);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 1024; ++i)
            ASSERT_EQ (out.getSample (ch, i), juce::jlimit (-1.0f, 1.0f, input.getSample (ch, i))) << ch << " " << i;

    // x1 holds the newest input of the first section: the last sample after the input gain. It
    // proves that the filters ran although none of their output is heard.
    EXPECT_EQ (p.filterSections[0][0].x1, input.getSample (0, 1023) * corvantis::decibelsToGain (12.0f));
}

TEST_F (ChainFixture, WidthScalesTheSideSignal)
{
    setPlain (p, "width", 0.0f);
    auto mono = run (makeTestSignal (1024));
    // Both wet channels are the mid signal; only the dry share's rounding differs.
    for (int i = 0; i < 1024; ++i)
        ASSERT_NEAR (mono.getSample (0, i), mono.getSample (1, i), 2e-7f) << i;

    // At 100 % each side stays its own channel: the right input does not reach the left.
    auto a = makeTestSignal (1024, 1u);
    // The same seed gives both buffers identical left channels; only the right one of b is scaled.
    auto b = makeTestSignal (1024, 1u);
    b.applyGain (1, 0, 1024, -0.5f);

    TesselAudioProcessor p2;
    p2.prepareToPlay (48000.0, 512);
    // Clears the filter memory left by the mono run, so that both processors start equal.
    p.prepareToPlay (48000.0, 512);
    setPlain (p, "width", 100.0f);
    p.processBlock (a, midi);
    p2.processBlock (b, midi);

    for (int i = 0; i < 1024; ++i)
        ASSERT_NEAR (a.getSample (0, i), b.getSample (0, i), 1e-6f) << i;
}

TEST_F (ChainFixture, WideningDoublesTheSide)
{
    // Equal and opposite small inputs are pure side: width 200 % doubles them.
    const auto normal = settled (0.01f, -0.01f);
    // Starts from empty filters again, as the first run did.
    p.prepareToPlay (48000.0, 512);
    setPlain (p, "width", 200.0f);
    const auto wide = settled (0.01f, -0.01f);

    // The tight tolerance also fixes the order: widening before the tanh curve would bend the
    // doubled signal and miss by about 6e-6.
    EXPECT_NEAR (wide.first, 2.0f * normal.first, 1e-6f);
    EXPECT_NEAR (wide.second, 2.0f * normal.second, 1e-6f);
}

TEST_F (ChainFixture, ClipActsAfterTheMix)
{
    setPlain (p, "output", 12.0f);
    setPlain (p, "mix", 50.0f);

    // The wet sample is about 1.49, beyond full scale; clipping it before the
    // mix would give 0.625, after the mix gives about 0.87.
    const auto [left, right] = settled (0.25f, 0.25f);
    const float wet = std::tanh (1.36f * 0.25f) / std::tanh (1.36f) * corvantis::decibelsToGain (12.0f);
    ASSERT_GT (wet, 1.0f);
    EXPECT_NEAR (left, (wet - 0.25f) * 0.5f + 0.25f, 1e-4f);
    EXPECT_NEAR (right, left, 1e-6f);

    // Here the wet sample is about 3.06 and the mix about 1.83, so the clip must return exactly 1.
    const auto [high, highR] = settled (0.6f, 0.6f);
    EXPECT_EQ (high, 1.0f);
}

TEST (StereoChain, HugeFiniteInputNeitherGivesNorLeavesNaN)
{
    const float max = std::numeric_limits<float>::max();
    // The largest float times any gain above 1 is infinity, and a filter that then subtracts
    // infinities yields NaN, which its feedback would keep in memory for good.
    for (const float hostile : { max, -max, 1.0e31f, -3.0e35f })
    {
        SCOPED_TRACE (hostile);
        TesselAudioProcessor p;
        juce::MidiBuffer midi;
        p.prepareToPlay (48000.0, 4096);

        // Every gain at its top: the filters' largest growth.
        for (const auto* id : { "input", "low", "mid", "high" })
            setPlain (p, id, 100.0f);

        juce::AudioBuffer<float> hit (2, 256);
        hit.clear();
        hit.setSample (0, 10, hostile);
        hit.setSample (1, 11, -hostile);
        p.processBlock (hit, midi);

        // Ordinary signal after it: the filter memory must have stayed finite
        // for this to come out finite.
        juce::AudioBuffer<float> after (2, 4096);
        after.clear();
        after.setSample (0, 0, 0.5f);
        p.processBlock (after, midi);

        // NaN fails this comparison too, so the one bound checks both range and finiteness.
        for (const auto* buffer : { &hit, &after })
            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < buffer->getNumSamples(); ++i)
                    ASSERT_LE (std::abs (buffer->getSample (channel, i)), 1.0f) << "channel " << channel << ", sample " << i;
    }
}

TEST_F (ChainFixture, InfiniteAndNaNInputGiveTheOneNaN)
{
    // An infinity turns into NaN in the filters; the NaN input has other bits
    // than any NaN the arithmetic makes. Every NaN out is the same one.
    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    buffer.setSample (0, 10, std::numeric_limits<float>::infinity());
    buffer.setSample (1, 20, -std::numeric_limits<float>::infinity());
    std::uint32_t nanBits = 0xffc00123u;
    std::memcpy (buffer.getWritePointer (1) + 30, &nanBits, sizeof nanBits);

    const auto out = run (buffer);
    int nans = 0;

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < out.getNumSamples(); ++i)
            if (std::isnan (out.getSample (channel, i)))
            {
                std::uint32_t bits;
                std::memcpy (&bits, out.getReadPointer (channel) + i, sizeof bits);
                EXPECT_EQ (bits, 0x7fc00000u) << channel << " " << i;
                ++nans;
            }

    EXPECT_GT (nans, 400);
}

TEST_F (ChainFixture, BuffersWithFewerThanTwoChannelsAreLeftAlone)
{
    // A changed parameter would show up as new coefficients if the filters were redesigned; the
    // memcmp below covers coefficients and memory alike.
    setPlain (p, "low", 9.0f);

    for (int channels : { 0, 1 })
    {
        const auto sectionsBefore = p.filterSections;
        juce::AudioBuffer<float> buffer (channels, 64);
        for (int ch = 0; ch < channels; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.5f, 64);

        p.processBlock (buffer, midi);

        EXPECT_EQ (std::memcmp (&sectionsBefore, &p.filterSections, sizeof (sectionsBefore)), 0) << channels;
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ (buffer.getSample (ch, i), 0.5f);
    }
}

TEST_F (ChainFixture, OnlyTheFirstTwoChannelsChange)
{
    juce::AudioBuffer<float> buffer (4, 256);
    // Channels 2 and 3 receive copies of 0 and 1, so an effect that leaks into them shows as a
    // difference from the signal.
    auto signal = makeTestSignal (256);
    for (int ch = 0; ch < 4; ++ch)
        buffer.copyFrom (ch, 0, signal, ch % 2, 0, 256);

    p.processBlock (buffer, midi);

    EXPECT_NE (std::memcmp (buffer.getReadPointer (0), signal.getReadPointer (0), 256 * sizeof (float)), 0);
    EXPECT_NE (std::memcmp (buffer.getReadPointer (1), signal.getReadPointer (1), 256 * sizeof (float)), 0);
    EXPECT_EQ (std::memcmp (buffer.getReadPointer (2), signal.getReadPointer (0), 256 * sizeof (float)), 0);
    EXPECT_EQ (std::memcmp (buffer.getReadPointer (3), signal.getReadPointer (1), 256 * sizeof (float)), 0);
}

TEST_F (ChainFixture, AnEmptyBlockRedesignsButChangesNothingElse)
{
    // Fills the filter memory with non-zero values, so that a reset would be noticed.
    run (makeTestSignal (100));
    const auto before = p.filterSections;

    setPlain (p, "high", -12.0f);
    juce::AudioBuffer<float> empty (2, 0);
    empty.clear();
    ASSERT_TRUE (empty.hasBeenCleared());
    p.processBlock (empty, midi);

    // JUCE drops this flag once write access is requested, so processBlock must do that even for
    // zero samples.
    EXPECT_FALSE (empty.hasBeenCleared());
    // Index 2 is the high band: its coefficients follow the new setting while the four memory
    // values of every section stay as they were.
    EXPECT_NE (p.filterSections[0][2].b0, before[0][2].b0);
    for (int ch = 0; ch < 2; ++ch)
        for (int band = 0; band < 3; ++band)
        {
            const auto& s = p.filterSections[(size_t) ch][(size_t) band];
            const auto& o = before[(size_t) ch][(size_t) band];
            EXPECT_EQ (std::make_tuple (s.x1, s.x2, s.y1, s.y2), std::make_tuple (o.x1, o.x2, o.y1, o.y2));
        }
}

TEST_F (ChainFixture, SubnormalsAreFlushedOnlyDuringTheBlock)
{
    // 1000 steps of the smallest subnormal, about 1.4e-42, against a smallest normal float of
    // about 1.2e-38.
    const float tiny = std::numeric_limits<float>::denorm_min() * 1000.0f;
    ASSERT_EQ (std::fpclassify (tiny), FP_SUBNORMAL);

    const auto before = floatingPointMode();
    juce::AudioBuffer<float> buffer (2, 64);
    juce::FloatVectorOperations::fill (buffer.getWritePointer (0), tiny, 64);
    juce::FloatVectorOperations::fill (buffer.getWritePointer (1), -tiny, 64);
    p.processBlock (buffer, midi);

    // Mix is at 100 %, so these zeros come from the wet path; the comparison accepts -0 as well.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ (buffer.getSample (ch, i), 0.0f);

    // The mode belongs to the calling thread, so a block that left flushing on would change the
    // host's own arithmetic.
    EXPECT_EQ (floatingPointMode(), before);
}

TEST (StereoChain, DecibelsAndClip)
{
    EXPECT_EQ (corvantis::decibelsToGain (0.0f), 1.0f);
    // -100 dB gives exact silence, as does NaN, while -99.9 dB still gives about 1e-5.
    EXPECT_EQ (corvantis::decibelsToGain (-100.0f), 0.0f);
    EXPECT_EQ (corvantis::decibelsToGain (std::nanf ("")), 0.0f);
    EXPECT_GT (corvantis::decibelsToGain (-99.9f), 0.0f);
    EXPECT_EQ (corvantis::decibelsToGain (-6.0f), std::pow (10.0f, -6.0f * 0.05f));

    EXPECT_EQ (corvantis::clipToUnit (1.5f), 1.0f);
    EXPECT_EQ (corvantis::clipToUnit (-1.5f), -1.0f);
    EXPECT_EQ (corvantis::clipToUnit (0.25f), 0.25f);
    // The clip lets NaN through, so it can't be relied on to stop one produced earlier in the
    // chain.
    EXPECT_TRUE (std::isnan (corvantis::clipToUnit (std::nanf (""))));
}
