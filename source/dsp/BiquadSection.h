#pragma once

#include "SameBits.h"

#include <array>

namespace corvantis
{

/** One second-order section in Direct Form I. The coefficients are already
    divided by a0; x1, x2, y1 and y2 are the filter memory.
*/
struct BiquadSection
{
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;

    /** Filters one sample and advances the memory. */
    inline float processSample (float x) noexcept
    {
        const float y = subtract (subtract (add (add (multiply (b0, x), multiply (b1, x1)), multiply (b2, x2)),
                                            multiply (a1, y1)),
                                  multiply (a2, y2));
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    /** Clears the memory; the coefficients stay. */
    void resetMemory() noexcept { x1 = x2 = y1 = y2 = 0.0f; }
};

/** Writes the five coefficients of an Audio EQ Cookbook peaking section.
    The centre frequency is kept within 20 Hz and 0.45 of the sample rate.
*/
void designPeakingSection (BiquadSection& section, double sampleRate,
                           float centreFrequency, float q, float gainDb) noexcept;

/** The equaliser's bands, in the order a sample passes through them. */
struct PeakingBand
{
    float centreFrequency;
    float q;
};

constexpr std::array<PeakingBand, 3> equaliserBands { { { 100.0f, 0.8f },
                                                        { 1000.0f, 0.9f },
                                                        { 8000.0f, 0.8f } } };

constexpr int numEqChannels = 2;
constexpr int numEqBands = (int) equaliserBands.size();

/** Three sections per channel, indexed [channel][band]. */
using EqualiserBank = std::array<std::array<BiquadSection, numEqBands>, numEqChannels>;

/** Designs every band of both channels for the given gains in dB (low, mid, high).
    Only the coefficients change; the memory carries on.
*/
void designEqualiserBank (EqualiserBank& bank, double sampleRate,
                          const std::array<float, numEqBands>& gainsDb) noexcept;

/** The inputs a bank was last designed from. */
struct EqualiserDesign
{
    double sampleRate = 0.0;
    std::array<float, numEqBands> gainsDb {};
    bool valid = false;
};

/** Designs the bank unless its last design had exactly these inputs, compared
    bit for bit: the coefficients could not change then, and a design costs a
    powf, a sinf and a cosf per band.
*/
void updateEqualiserBank (EqualiserBank& bank, EqualiserDesign& lastDesign, double sampleRate,
                          const std::array<float, numEqBands>& gainsDb) noexcept;

/** Clears the memory of every section of the bank. */
void resetEqualiserBank (EqualiserBank& bank) noexcept;

} // namespace corvantis
