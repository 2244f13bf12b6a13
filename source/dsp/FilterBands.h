#pragma once

#include "BiquadSection.h"

namespace corvantis
{

/** Runs a chunk of both channels through the input gain and the bank's three
    bands, into wetL and wetR, and carries the bank's memory on. Each sample
    gets exactly the operations of BiquadSection::processSample, in the same
    order, on whichever path runs.
*/
void filterBands (const float* left, const float* right, int numSamples, EqualiserBank& bank,
                  float inputGain, float* wetL, float* wetR) noexcept;

/** The ways filterBands can compute. */
enum class FilterPath
{
    perSample, // the three bands one after another, left and right side by side
    sse2,      // the three bands at once, skewed in time, in two SSE registers
    avx        // the same in six lanes of one AVX register
};

/** The path filterBands runs now. */
FilterPath filterBandsPath() noexcept;

/** Makes filterBands run on another path from now on, to compare or measure
    them; false, and no change, where the build or the CPU lacks that path.
    Not while audio runs.
*/
bool setFilterBandsPath (FilterPath path) noexcept;

namespace detail
{
/** How far the low band runs ahead of the high band on the skewed paths. */
constexpr int skewedLead = 4;

/** The AVX loop of the skewed bands, over frames 4 to numSamples of a chunk
    (FilterBands.cpp says how); compiled for AVX, called only on a CPU with it.
*/
void skewedLoopAvx (const float* left, const float* right, int numSamples, EqualiserBank& bank,
                    float inputGain, float* wetL, float* wetR) noexcept;

/** Input far beyond any signal is held to this on its way into the filters.
    Above it a filter can overflow to infinity, which its memory turns into a
    NaN on the next sample and keeps for good. Below it nothing changes; a NaN
    passes.
*/
constexpr float filterInputLimit = 1.0e30f;
} // namespace detail

} // namespace corvantis
