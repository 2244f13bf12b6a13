// The processor's output, compared bit for bit with a plain per-sample
// rendering of the formulas kept here, independent of source/dsp. Any later
// optimisation of the audio path must keep this passing unchanged.

#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#if defined(__aarch64__)
 #include "BlockTanh.h"
#endif

using namespace testing_helpers;

namespace
{
struct Section
{
    float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
};

void design (Section& s, double rate, float requested, float q, float gainDb)
{
    const float upper = (float) (0.45 * rate);
    const float fc = requested < 20.0f ? 20.0f : (upper < requested ? upper : requested);
    const float A = powf (10.0f, gainDb / 40.0f);
    const float w0 = (float) ((double) fc * 6.283185307179586 / rate);
    const float alpha = sinf (w0) / (q + q);
    const float a0 = alpha / A + 1.0f;
    s.b0 = (alpha * A + 1.0f) / a0;
    s.b1 = (cosf (w0) * -2.0f) / a0;
    s.a1 = s.b1;
    s.b2 = (1.0f - alpha * A) / a0;
    s.a2 = (1.0f - alpha / A) / a0;
}

/** x86-64's C library's tanhf. On 64-bit ARM the platform's own differs in
    the last place for some inputs; there the vector kernel stands in, which
    its own test pins to x86-64's results. */
float referenceTanh (float x)
{
#if defined(__aarch64__)
    corvantis::tanhBlock (&x, 1);
    return x;
#else
    return tanhf (x);
#endif
}

float toGain (float dB) { return dB > -100.0f ? powf (10.0f, dB * 0.05f) : 0.0f; }

float clip (float v) { return v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v); }

struct Reference
{
    std::map<std::string, float> params { { "input", 0 }, { "low", 0 }, { "mid", 0 }, { "high", 0 }, { "drive", 6 }, { "width", 100 }, { "mix", 100 }, { "output", 0 } };
    double rate = 44100.0;
    Section sections[2][3];

    void redesign()
    {
        const float gains[3] = { params["low"], params["mid"], params["high"] };
        const float freqs[3] = { 100.0f, 1000.0f, 8000.0f };
        const float qs[3] = { 0.8f, 0.9f, 0.8f };
        for (auto& channel : sections)
            for (int b = 0; b < 3; ++b)
                design (channel[b], rate, freqs[b], qs[b], gains[b]);
    }

    void prepare (double newRate)
    {
        rate = newRate > 0.0 ? newRate : 44100.0;
        for (auto& channel : sections)
            for (auto& s : channel)
                s.x1 = s.x2 = s.y1 = s.y2 = 0.0f;
        redesign();
    }

    void process (float* left, float* right, int n)
    {
        redesign();
        const float inGain = toGain (params["input"]);
        const float outGain = toGain (params["output"]);
        const float mix = params["mix"] * 0.01f;
        const float width = params["width"] * 0.01f;
        const float k = params["drive"] * 0.06f + 1.0f;
        const float norm = 1.0f / referenceTanh (k);

        for (int i = 0; i < n; ++i)
        {
            const float dryL = left[i], dryR = right[i];
            float wetL = dryL * inGain, wetR = dryR * inGain;
            for (auto& s : sections[0])
                wetL = biquadStep (s, wetL);
            wetL = referenceTanh (k * wetL) * norm;
            for (auto& s : sections[1])
                wetR = biquadStep (s, wetR);
            wetR = referenceTanh (k * wetR) * norm;
            const float mid = (wetL + wetR) * 0.5f;
            const float side = ((wetL - wetR) * 0.5f) * width;
            const float newL = (mid + side) * outGain;
            const float newR = (mid - side) * outGain;
            left[i] = clip ((newL - dryL) * mix + dryL);
            right[i] = clip ((newR - dryR) * mix + dryR);
        }
    }
};

struct ParameterSet
{
    const char* name;
    std::map<std::string, float> values;
};

const ParameterSet parameterSets[] = {
    { "defaults", {} },
    { "hot", { { "input", 9.0f }, { "low", 12.0f }, { "mid", -6.5f }, { "high", 18.0f }, { "drive", 73.4f }, { "width", 180.0f }, { "mix", 62.5f }, { "output", 4.2f } } },
    { "gentle", { { "input", -12.3f }, { "low", -18.0f }, { "mid", 3.3f }, { "high", -0.1f }, { "drive", 0.0f }, { "width", 35.7f }, { "mix", 100.0f }, { "output", -24.0f } } },
    { "extreme", { { "input", 24.0f }, { "low", 18.0f }, { "mid", 18.0f }, { "high", -18.0f }, { "drive", 100.0f }, { "width", 0.0f }, { "mix", 0.1f }, { "output", 12.0f } } },
    { "wide", { { "width", 200.0f }, { "mix", 50.0f }, { "drive", 6.1f }, { "high", 7.7f } } },
};
}

TEST (ReferenceChain, MatchesThePerSampleFormulasBitForBit)
{
    constexpr int totalSamples = 48000 * 3;
    const auto input = makeTestSignal (totalSamples, 2024u, 1.2f);

    for (double rate : { 44100.0, 48000.0, 16000.0, 192000.0 })
        for (int blockSize : { 1, 17, 64, 256, 1000, 4096 })
            for (const auto& set : parameterSets)
            {
                TesselAudioProcessor p;
                Reference ref;

                for (const auto& [id, value] : set.values)
                    setPlain (p, id.c_str(), value);
                for (const auto& [id, _] : ref.params)
                    ref.params[id] = p.getParameterValue (id.c_str(), 0.0f);

                p.prepareToPlay (rate, blockSize);
                ref.prepare (rate);

                auto expected = input;
                juce::MidiBuffer midi;

                for (int start = 0; start < totalSamples; start += blockSize)
                {
                    const int n = std::min (blockSize, totalSamples - start);
                    juce::AudioBuffer<float> block (2, n);
                    block.copyFrom (0, 0, input, 0, start, n);
                    block.copyFrom (1, 0, input, 1, start, n);
                    p.processBlock (block, midi);

                    ref.process (expected.getWritePointer (0, start), expected.getWritePointer (1, start), n);

                    for (int ch = 0; ch < 2; ++ch)
                        ASSERT_EQ (std::memcmp (block.getReadPointer (ch), expected.getReadPointer (ch, start),
                                                (size_t) n * sizeof (float)),
                                   0)
                            << set.name << " at " << rate << " Hz, blocks of " << blockSize
                            << ", channel " << ch << ", block at " << start;
                }
            }
}

TEST (ReferenceChain, ParameterChangesTakeEffectAtTheNextBlock)
{
    const auto input = makeTestSignal (4096, 99u);
    TesselAudioProcessor p;
    Reference ref;
    p.prepareToPlay (48000.0, 512);
    ref.prepare (48000.0);

    auto expected = input;
    juce::MidiBuffer midi;
    int block = 0;

    for (int start = 0; start < 4096; start += 512, ++block)
    {
        // Eight blocks cycle through five sets on one processor, so settings accumulate. Block 5
        // applies the empty set and runs on what came before, with width at 200 from block 4 and
        // input still at 24 from block 3.
        const auto& set = parameterSets[block % 5];
        for (const auto& [id, value] : set.values)
            setPlain (p, id.c_str(), value);
        for (const auto& [id, _] : ref.params)
            ref.params[id] = p.getParameterValue (id.c_str(), 0.0f);

        juce::AudioBuffer<float> buffer (2, 512);
        buffer.copyFrom (0, 0, input, 0, start, 512);
        buffer.copyFrom (1, 0, input, 1, start, 512);
        p.processBlock (buffer, midi);
        ref.process (expected.getWritePointer (0, start), expected.getWritePointer (1, start), 512);

        for (int ch = 0; ch < 2; ++ch)
            ASSERT_EQ (std::memcmp (buffer.getReadPointer (ch), expected.getReadPointer (ch, start), 512 * sizeof (float)), 0)
                << "block " << block;
    }
}
