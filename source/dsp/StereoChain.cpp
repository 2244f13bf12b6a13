#include "StereoChain.h"

#include "BlockTanh.h"
#include "FilterBands.h"
#include "SameBits.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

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

/* Where the flush is in software, a pass first runs in plain IEEE arithmetic,
   which gives the flushed bits unless some result is nearFlush; only then the
   pass runs again with every operation flushed. Both are vector loops. */
#if CORVANTIS_SOFTWARE_FLUSH
bool scaleUnlessNearFlush (float* values, int n, float factor) noexcept
{
    std::uint32_t near = 0;

    for (int i = 0; i < n; ++i)
        near |= nearFlush (values[i] * factor);

    if (near)
        return false;

    for (int i = 0; i < n; ++i)
        values[i] *= factor;

    return true;
}
#endif

void scale (float* values, int n, float factor) noexcept
{
#if CORVANTIS_SOFTWARE_FLUSH
    if (scaleUnlessNearFlush (values, n, factor))
        return;
#endif

    for (int i = 0; i < n; ++i)
        values[i] = multiply (values[i], factor);
}

void saturateChunk (float* wet, int n, float drive, float normaliser) noexcept
{
    scale (wet, n, drive);
    tanhBlock (wet, n);
    scale (wet, n, normaliser);
}

#if CORVANTIS_SOFTWARE_FLUSH
bool mixUnlessNearFlush (float* left, float* right, const float* wetL, const float* wetR, int n,
                         const StereoChainSettings& s) noexcept
{
    float outL[chunkSize], outR[chunkSize];
    std::uint32_t near = 0;

    for (int i = 0; i < n; ++i)
    {
        const float sum = wetL[i] + wetR[i], difference = wetL[i] - wetR[i];
        const float mid = sum * 0.5f, halfDifference = difference * 0.5f;
        const float side = halfDifference * s.width;
        const float sumL = mid + side, sumR = mid - side;
        const float newL = sumL * s.outputGain, newR = sumR * s.outputGain;
        const float changeL = newL - left[i], changeR = newR - right[i];
        const float mixedL = changeL * s.mix, mixedR = changeR * s.mix;
        outL[i] = mixedL + left[i];
        outR[i] = mixedR + right[i];

        near |= nearFlush (sum) | nearFlush (difference) | nearFlush (mid) | nearFlush (halfDifference)
                | nearFlush (side) | nearFlush (sumL) | nearFlush (sumR) | nearFlush (newL) | nearFlush (newR)
                | nearFlush (changeL) | nearFlush (changeR) | nearFlush (mixedL) | nearFlush (mixedR)
                | nearFlush (outL[i]) | nearFlush (outR[i]);
    }

    if (near)
        return false;

    for (int i = 0; i < n; ++i)
    {
        left[i] = clipToUnit (outL[i]);
        right[i] = clipToUnit (outR[i]);
    }

    return true;
}
#endif

void mixChunk (float* left, float* right, const float* wetL, const float* wetR, int n,
               const StereoChainSettings& s) noexcept
{
#if CORVANTIS_SOFTWARE_FLUSH
    if (mixUnlessNearFlush (left, right, wetL, wetR, n, s))
        return;
#endif

    for (int i = 0; i < n; ++i)
    {
        const float dryL = left[i];
        const float dryR = right[i];

        // Halving is exact, so it never rounds a product up to FLT_MIN: only
        // a result below it is flushed.
        const float mid = flushSubnormal (add (wetL[i], wetR[i]) * 0.5f);
        const float side = multiply (flushSubnormal (subtract (wetL[i], wetR[i]) * 0.5f), s.width);

        const float newL = multiply (add (mid, side), s.outputGain);
        const float newR = multiply (subtract (mid, side), s.outputGain);

        left[i] = clipToUnit (add (multiply (subtract (newL, dryL), s.mix), dryL));
        right[i] = clipToUnit (add (multiply (subtract (newR, dryR), s.mix), dryR));
    }
}

#if CORVANTIS_SOFTWARE_FLUSH
/** What denormals-are-zero does to the block's samples and the filters'
    memory, done once where the block comes in. */
void flushInputs (float* left, float* right, int numSamples, EqualiserBank& bank) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        left[i] = flushSubnormal (left[i]);
        right[i] = flushSubnormal (right[i]);
    }

    for (auto& channel : bank)
        for (auto& section : channel)
            for (auto* memory : { &section.x1, &section.x2, &section.y1, &section.y2 })
                *memory = flushSubnormal (*memory);
}
#endif
} // namespace

void processStereoChain (float* left, float* right, int numSamples,
                         EqualiserBank& bank, const StereoChainSettings& s) noexcept
{
    float wetL[chunkSize];
    float wetR[chunkSize];

#if CORVANTIS_SOFTWARE_FLUSH
    flushInputs (left, right, numSamples, bank);
#endif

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
