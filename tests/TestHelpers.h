#pragma once

#include "SameBits.h"
#include "TesselAudioProcessor.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testing_helpers
{

/** A biquad section's formula, one operation at a time, on anything with its
    coefficients and memory: the plain reference every faster form must match
    to the bit. Its products are x86's (FlushBoundaryTests holds multiply to
    them). */
template <typename Section>
float biquadStep (Section& s, float x)
{
    using corvantis::multiply;
    float y = multiply (s.b0, x);
    y = y + multiply (s.b1, s.x1);
    y = y + multiply (s.b2, s.x2);
    y = y - multiply (s.a1, s.y1);
    y = y - multiply (s.a2, s.y2);
    s.x2 = s.x1;
    s.x1 = x;
    s.y2 = s.y1;
    s.y1 = y;
    return y;
}

inline juce::RangedAudioParameter& parameter (TesselAudioProcessor& p, const char* id)
{
    auto* param = p.parameterState.getParameter (id);
    if (param == nullptr)
        throw std::runtime_error (std::string ("no parameter ") + id);
    return *param;
}

/** Sets a plain value the way the editor does: normalised, then snapped. */
inline void setPlain (TesselAudioProcessor& p, const char* id, float plainValue)
{
    auto& param = parameter (p, id);
    param.setValueNotifyingHost (param.convertTo0to1 (plainValue));
}

inline std::vector<uint8_t> stateOf (TesselAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    auto* bytes = static_cast<const uint8_t*> (block.getData());
    return { bytes, bytes + block.getSize() };
}

inline void load (TesselAudioProcessor& p, const std::vector<uint8_t>& bytes)
{
    p.setStateInformation (bytes.data(), (int) bytes.size());
}

/** Wraps an XML text in the state envelope: magic, length, text, zero byte. */
inline std::vector<uint8_t> blobOf (const std::string& text)
{
    std::vector<uint8_t> blob { 'V', 'C', '2', '!' };
    const auto n = (uint32_t) text.size();
    for (int i = 0; i < 4; ++i)
        blob.push_back ((uint8_t) (n >> (8 * i)));
    blob.insert (blob.end(), text.begin(), text.end());
    blob.push_back (0);
    return blob;
}

inline std::string textOf (const std::vector<uint8_t>& blob)
{
    return std::string (blob.begin() + 8, blob.end() - 1);
}

const std::string defaultDocument =
    R"(<?xml version="1.0" encoding="UTF-8"?> <PARAMETERS><PARAM id="drive" value="6.0"/>)"
    R"(<PARAM id="high" value="0.0"/><PARAM id="input" value="0.0"/><PARAM id="low" value="0.0"/>)"
    R"(<PARAM id="mid" value="0.0"/><PARAM id="mix" value="100.0"/><PARAM id="output" value="0.0"/>)"
    R"(<PARAM id="width" value="100.0"/></PARAMETERS>)";

inline const std::vector<const char*>& allIds()
{
    static const std::vector<const char*> ids { "input", "low", "mid", "high", "drive", "width", "mix", "output" };
    return ids;
}

/** A deterministic test signal: three tones per channel plus white noise from
    a fixed linear congruential generator, peaking near full scale.
*/
inline juce::AudioBuffer<float> makeTestSignal (int numSamples, uint32_t seed = 12345u, float level = 0.9f)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    uint32_t state = seed;

    for (int i = 0; i < numSamples; ++i)
    {
        state = state * 1664525u + 1013904223u;
        const double noise = ((double) (state >> 8) / 16777216.0) * 2.0 - 1.0;
        const double t = (double) i / 48000.0;

        const double l = 0.35 * std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * t)
                         + 0.25 * std::sin (2.0 * juce::MathConstants<double>::pi * 1234.5 * t)
                         + 0.15 * std::sin (2.0 * juce::MathConstants<double>::pi * 9000.0 * t)
                         + 0.25 * noise;
        const double r = 0.30 * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t + 0.3)
                         + 0.30 * std::sin (2.0 * juce::MathConstants<double>::pi * 3000.0 * t)
                         + 0.15 * std::sin (2.0 * juce::MathConstants<double>::pi * 12000.0 * t)
                         - 0.25 * noise;

        buffer.setSample (0, i, (float) (l * level));
        buffer.setSample (1, i, (float) (r * level));
    }

    return buffer;
}

} // namespace testing_helpers
