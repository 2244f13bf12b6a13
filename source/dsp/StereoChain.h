#pragma once

#include "BiquadSection.h"

namespace corvantis
{

/** The values that stay fixed for a whole block, derived once per block. */
struct StereoChainSettings
{
    float inputGain = 1.0f;
    float outputGain = 1.0f;
    float mix = 1.0f;             // share of the processed signal, 0 to 1
    float width = 1.0f;           // side scale, 0 to 2
    float drive = 1.0f;           // k of tanh (k x)
    float driveNormaliser = 1.0f; // 1 / tanh (k), so that +-1 stays +-1
};

/** 10^(dB x 0.05) above -100 dB, else 0 (NaN included). */
float decibelsToGain (float decibels) noexcept;

/** Derives the block values from the plain parameter values (dB and percent). */
StereoChainSettings makeStereoChainSettings (float inputDb, float outputDb, float mixPercent,
                                             float widthPercent, float drivePercent) noexcept;

/** Clips to -1..+1; a NaN of any bits gives canonicalNaN(). */
inline float clipToUnit (float v) noexcept
{
    if (v < -1.0f)
        return -1.0f;

    if (v > 1.0f)
        return 1.0f;

    return v == v ? v : canonicalNaN();
}

/** Runs the whole chain in place on one block of a stereo pair: input gain,
    equaliser, saturation, mid/side width, output gain, dry/wet mix and clip.
*/
void processStereoChain (float* left, float* right, int numSamples,
                         EqualiserBank& bank, const StereoChainSettings& settings) noexcept;

} // namespace corvantis
