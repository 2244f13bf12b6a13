#include "StereoChain.h"

#include "BlockTanh.h"
#include "FilterBands.h"
#include "SameBits.h"

#include <algorithm>
#include <cmath>

namespace corvantis
{

float decibelsToGain (float decibels) noexcept
{
    return decibels > -100.0f ? std::pow (10.0f, decibels * 0.05f) : 0.0f;
}

StereoChainSettings makeStereoChainSettings (float inputDb, float outputDb, float mixPercent,
                                             float widthPercent, float drivePercent) noexcept
{
    StereoChainSettings s;
    s.inputGain = decibelsToGain (inputDb);
    s.outputGain = decibelsToGain (outputDb);
    s.mix = mixPercent * 0.01f;
    s.width = widthPercent * 0.01f;
    s.drive = drivePercent * 0.06f + 1.0f;
    // Through tanhBlock like the saturation itself, which on 64-bit ARM is the
    // only tanh with x86-64's bits.
    float tanhOfDrive = s.drive;
    tanhBlock (&tanhOfDrive, 1);
    s.driveNormaliser = 1.0f / tanhOfDrive;
    return s;
}

namespace
{
/* The block runs in chunks of a fixed size, each in three passes over arrays
   on the stack: the input gain and the filters (filterBands, with the three
   bands at once), the saturation, and the width, gain, mix and clip. Separate
   passes let the processor overlap the filters' recursion with other work,
   and let tanhf run a vector at a time. Every lane does exactly the
   operations of the scalar formula, in the same order, so the result is the
   same to the bit. */
constexpr int chunkSize = 256;

void saturateChunk (float* wet, int n, float drive, float normaliser) noexcept
{
    for (int i = 0; i < n; ++i)
        wet[i] = multiply (drive, wet[i]);

    tanhBlock (wet, n);

    for (int i = 0; i < n; ++i)
        wet[i] = multiply (wet[i], normaliser);
}

void mixChunk (float* left, float* right, const float* wetL, const float* wetR, int n,
               const StereoChainSettings& s) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const float dryL = left[i];
        const float dryR = right[i];

        // Halving is exact, so it never rounds a product up to FLT_MIN.
        const float mid = (wetL[i] + wetR[i]) * 0.5f;
        const float side = multiply ((wetL[i] - wetR[i]) * 0.5f, s.width);

        const float newL = multiply (mid + side, s.outputGain);
        const float newR = multiply (mid - side, s.outputGain);

        left[i] = clipToUnit (multiply (newL - dryL, s.mix) + dryL);
        right[i] = clipToUnit (multiply (newR - dryR, s.mix) + dryR);
    }
}
} // namespace

void processStereoChain (float* left, float* right, int numSamples,
                         EqualiserBank& bank, const StereoChainSettings& s) noexcept
{
    float wetL[chunkSize];
    float wetR[chunkSize];

    for (int start = 0; start < numSamples; start += chunkSize)
    {
        const int n = std::min (chunkSize, numSamples - start);

        filterBands (left + start, right + start, n, bank, s.inputGain, wetL, wetR);
        saturateChunk (wetL, n, s.drive, s.driveNormaliser);
        saturateChunk (wetR, n, s.drive, s.driveNormaliser);
        mixChunk (left + start, right + start, wetL, wetR, n, s);
    }
}

} // namespace corvantis
