#include "TestHelpers.h"
#include "BiquadSection.h"

#include <gtest/gtest.h>

#include <complex>

using corvantis::BiquadSection;
using corvantis::designPeakingSection;

namespace
{
/** Magnitude of the section's response at a frequency, in dB (evaluated in double). */
double responseDb (const BiquadSection& s, double frequency, double sampleRate)
{
    const auto w = 2.0 * juce::MathConstants<double>::pi * frequency / sampleRate;
    const auto z1 = std::polar (1.0, -w);
    const auto z2 = z1 * z1;
    const auto h = ((double) s.b0 + (double) s.b1 * z1 + (double) s.b2 * z2)
                   / (1.0 + (double) s.a1 * z1 + (double) s.a2 * z2);
    return 20.0 * std::log10 (std::abs (h));
}

BiquadSection design (double rate, float fc, float q, float gain)
{
    BiquadSection s;
    designPeakingSection (s, rate, fc, q, gain);
    return s;
}
}

TEST (Equaliser, ZeroGainIsExactlyTransparentInItsCoefficients)
{
    for (const auto& band : corvantis::equaliserBands)
    {
        const auto s = design (48000.0, band.centreFrequency, band.q, 0.0f);
        // Exact comparison is intended: with b0 at 1 and the other pairs equal, numerator and
        // denominator cancel at every frequency, not just at the 440 Hz sampled below.
        EXPECT_EQ (s.b0, 1.0f);
        EXPECT_EQ (s.b1, s.a1);
        EXPECT_EQ (s.b2, s.a2);
        EXPECT_NEAR (responseDb (s, 440.0, 48000.0), 0.0, 1e-5);
    }
}

TEST (Equaliser, CentreGainAndReciprocalCut)
{
    const struct
    {
        double rate;
        float fc, q, gain;
    } cases[] = {
        { 48000.0, 100.0f, 0.8f, 6.0f },
        { 44100.0, 1000.0f, 0.9f, -12.5f },
        { 96000.0, 8000.0f, 0.8f, 18.0f },
        { 16000.0, 8000.0f, 0.8f, 9.0f }, // clamped to 7200 Hz
        { 8000.0, 5.0f, 0.8f, -4.0f },    // clamped to 20 Hz
    };

    for (const auto& c : cases)
    {
        const auto fc = juce::jlimit (20.0, 0.45 * c.rate, (double) c.fc);
        const auto boost = design (c.rate, c.fc, c.q, c.gain);
        const auto cut = design (c.rate, c.fc, c.q, -c.gain);

        EXPECT_NEAR (responseDb (boost, fc, c.rate), c.gain, 1e-3) << c.fc << " at " << c.rate;

        for (double f : { 30.0, 250.0, 1000.0, 3000.0, 0.4 * c.rate })
            EXPECT_NEAR (responseDb (boost, f, c.rate) + responseDb (cut, f, c.rate), 0.0, 1e-2) << f;

        EXPECT_NEAR (responseDb (boost, 0.0, c.rate), 0.0, 0.5);
    }
}

TEST (Equaliser, CentreFrequenciesAreClampedBelowNyquist)
{
    auto bankAt = [] (double rate) {
        corvantis::EqualiserBank bank {};
        corvantis::designEqualiserBank (bank, rate, { 3.0f, -6.0f, 9.0f });
        return bank;
    };

    auto same = [] (const BiquadSection& a, const BiquadSection& b) {
        return a.b0 == b.b0 && a.b1 == b.b1 && a.b2 == b.b2 && a.a1 == b.a1 && a.a2 == b.a2;
    };

    const auto at16k = bankAt (16000.0);
    EXPECT_TRUE (same (at16k[0][0], design (16000.0, 100.0f, 0.8f, 3.0f)));
    EXPECT_TRUE (same (at16k[0][1], design (16000.0, 1000.0f, 0.9f, -6.0f)));
    EXPECT_TRUE (same (at16k[0][2], design (16000.0, 7200.0f, 0.8f, 9.0f)));

    const auto at2k = bankAt (2000.0);
    EXPECT_TRUE (same (at2k[1][1], design (2000.0, 900.0f, 0.9f, -6.0f)));
    EXPECT_TRUE (same (at2k[1][2], design (2000.0, 900.0f, 0.8f, 9.0f)));

    // The lower bound wins when 0.45 of the rate is below 20 Hz.
    EXPECT_TRUE (same (design (40.0, 10.0f, 0.8f, 3.0f), design (40.0, 19.5f, 0.8f, 3.0f)));
    EXPECT_TRUE (same (design (40.0, 100.0f, 0.8f, 3.0f), design (40.0, 25.0f, 0.8f, 3.0f)));
    EXPECT_FALSE (same (design (40.0, 10.0f, 0.8f, 3.0f), design (40.0, 100.0f, 0.8f, 3.0f)));
}

TEST (Equaliser, DesignKeepsMemoryAndResetKeepsCoefficients)
{
    auto s = design (48000.0, 1000.0f, 0.9f, 6.0f);
    // Fills the memory first, since keeping or clearing it would prove nothing on a fresh section.
    for (float x : { 0.5f, -0.25f, 0.125f })
        s.processSample (x);

    const auto memory = std::make_tuple (s.x1, s.x2, s.y1, s.y2);
    designPeakingSection (s, 48000.0, 1000.0f, 0.9f, -6.0f);
    EXPECT_EQ (std::make_tuple (s.x1, s.x2, s.y1, s.y2), memory);
    EXPECT_EQ (s.b0, design (48000.0, 1000.0f, 0.9f, -6.0f).b0);

    const auto b0 = s.b0;
    s.resetMemory();
    EXPECT_EQ (std::make_tuple (s.x1, s.x2, s.y1, s.y2), std::make_tuple (0.0f, 0.0f, 0.0f, 0.0f));
    EXPECT_EQ (s.b0, b0);
}

TEST (Equaliser, BandGainsChangeCoefficientsBetweenBlocksWithoutClearingMemory)
{
    using namespace testing_helpers;
    TesselAudioProcessor p;
    p.prepareToPlay (48000.0, 256);

    auto buffer = makeTestSignal (256);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);

    // A copy, not a reference, because the next block redesigns the processor's bank in place.
    const auto before = p.filterSections;
    setPlain (p, "mid", 7.5f);
    // With no samples to filter, the block only redesigns, so any change in the memory would have
    // to come from the redesign itself.
    juce::AudioBuffer<float> empty (2, 0);
    p.processBlock (empty, midi);

    for (int ch = 0; ch < 2; ++ch)
    {
        const auto& s = p.filterSections[(size_t) ch][1];
        const auto& old = before[(size_t) ch][1];
        EXPECT_EQ (std::make_tuple (s.x1, s.x2, s.y1, s.y2), std::make_tuple (old.x1, old.x2, old.y1, old.y2));
        EXPECT_EQ (s.b0, design (48000.0, 1000.0f, 0.9f, 7.5f).b0);
    }

    // Same signal in both channels: identical coefficients give identical output.
    juce::AudioBuffer<float> twin (2, 512);
    auto source = makeTestSignal (512);
    twin.copyFrom (0, 0, source, 0, 0, 512);
    twin.copyFrom (1, 0, source, 0, 0, 512);
    TesselAudioProcessor fresh;
    setPlain (fresh, "high", -9.0f);
    fresh.prepareToPlay (44100.0, 512);
    fresh.processBlock (twin, midi);
    // Compares bytes, which is stricter than comparing floats: even 0 against -0 would fail.
    EXPECT_EQ (std::memcmp (twin.getReadPointer (0), twin.getReadPointer (1), 512 * sizeof (float)), 0);
}
