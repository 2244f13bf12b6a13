// An hour of audio at 48 kHz, far faster than real time: random block
// sizes, parameter jumps between blocks, re-prepares at other rates, and
// inputs that stress the numerics. The output must stay finite, normal (no
// subnormals) and within -1..+1. CORVANTIS_SOAK_MINUTES runs it longer.

#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

using namespace testing_helpers;

namespace
{
enum class Input
{
    silence,
    square,
    dc,
    decay,
    noise,
    count
};

void fill (juce::AudioBuffer<float>& buffer, Input kind, std::mt19937& random, long& phase)
{
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

    for (int i = 0; i < buffer.getNumSamples(); ++i, ++phase)
    {
        float l = 0.0f, r = 0.0f;

        switch (kind)
        {
            case Input::silence: break;
            case Input::square:
                l = (phase / 37) % 2 == 0 ? 1.0f : -1.0f;
                r = -l;
                break;
            case Input::dc:
                l = 1.0f;
                r = -0.999f;
                break;
            case Input::decay: l = r = 1.0e-30f * std::pow (0.999f, (float) (phase % 20000)); break;
            case Input::noise:
                l = noise (random);
                r = noise (random);
                break;
            case Input::count: break;
        }

        buffer.setSample (0, i, l);
        buffer.setSample (1, i, r);
    }
}
}

TEST (Soak, MinutesOfHostileAudio)
{
    const char* minutesText = std::getenv ("CORVANTIS_SOAK_MINUTES");
    const double minutes = minutesText != nullptr ? std::atof (minutesText) : 60.0;
    // 60 minutes give 172,800,000 frames, counted at 48 kHz whatever rate the processor is
    // prepared for.
    const long targetFrames = (long) (minutes * 60.0 * 48000.0);

    std::mt19937 random (2026);
    std::uniform_int_distribution<int> blockSize (0, 4096);
    std::uniform_int_distribution<int> inputKind (0, (int) Input::count - 1);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    const double rates[] = { 8000.0, 11025.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };

    TesselAudioProcessor p;
    p.prepareToPlay (48000.0, 4096);
    juce::AudioBuffer<float> buffer (2, 4096);
    juce::MidiBuffer midi;

    long frames = 0, phase = 0, bad = 0, blocks = 0;
    auto kind = Input::noise;

    while (frames < targetFrames)
    {
        // Block 0 meets all three conditions below. 97, 13 and 5 share no factor, so all three
        // changes coincide only once in 6305 blocks.
        if (blocks % 97 == 0)
            p.prepareToPlay (rates[random() % std::size (rates)], 4096);

        if (blocks % 13 == 0)
            kind = (Input) inputKind (random);

        if (blocks % 5 == 0)
            for (auto* param : p.getParameters())
                if (unit (random) < 0.5f)
                    param->setValueNotifyingHost (unit (random) < 0.2f ? std::round (unit (random)) : unit (random));

        const int n = blockSize (random);
        // The last argument lets the buffer keep its allocated memory; stale contents don't matter
        // because fill writes every sample of both channels.
        buffer.setSize (2, n, false, false, true);
        fill (buffer, kind, random, phase);
        p.processBlock (buffer, midi);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
            {
                const float v = buffer.getSample (ch, i);
                // NaN needs the isfinite test, since both range comparisons are false for it. The
                // first five bad samples are reported, but all are counted.
                if (! std::isfinite (v) || v < -1.0f || v > 1.0f || std::fpclassify (v) == FP_SUBNORMAL)
                    if (bad++ < 5)
                        ADD_FAILURE() << "block " << blocks << " sample " << i << " channel " << ch << ": " << v;
            }

        frames += n;
        ++blocks;
    }

    EXPECT_EQ (bad, 0);
    std::printf ("soaked %.1f minutes of audio in %ld blocks\n", (double) frames / 48000.0 / 60.0, blocks);
}
