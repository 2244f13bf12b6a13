#include "BiquadSection.h"

#include <cmath>
#include <cstring>

#if defined(__wasm__)
// x86-64's glibc has Arm's sinf and cosf, the C library of WebAssembly
// another's: Arm's are built in (third_party/arm-optimized-routines).
extern "C" float corvantis_arm_sinf (float);
extern "C" float corvantis_arm_cosf (float);
#endif

namespace corvantis
{

namespace
{
#if defined(__wasm__)
inline float sine (float x) noexcept
{
    return corvantis_arm_sinf (x);
}
inline float cosine (float x) noexcept { return corvantis_arm_cosf (x); }
#else
inline float sine (float x) noexcept
{
    return std::sin (x);
}
inline float cosine (float x) noexcept { return std::cos (x); }
#endif
} // namespace

void designPeakingSection (BiquadSection& section, double sampleRate,
                           float centreFrequency, float q, float gainDb) noexcept
{
    const auto upperBound = (float) (0.45 * sampleRate);

    float fc = centreFrequency;

    if (centreFrequency < 20.0f)
        fc = 20.0f;
    else if (upperBound < centreFrequency)
        fc = upperBound;

    const float A = std::pow (10.0f, gainDb / 40.0f);
    const auto w0 = (float) ((double) fc * 6.283185307179586 / sampleRate);
    const float alpha = sine (w0) / (q + q);
    const float a0 = alpha / A + 1.0f;
    const float cosTerm = (cosine (w0) * -2.0f) / a0;

    section.b0 = (alpha * A + 1.0f) / a0;
    section.b1 = cosTerm;
    section.b2 = (1.0f - alpha * A) / a0;
    section.a1 = cosTerm;
    section.a2 = (1.0f - alpha / A) / a0;
}

void designEqualiserBank (EqualiserBank& bank, double sampleRate,
                          const std::array<float, numEqBands>& gainsDb) noexcept
{
    // Both channels always hold the same coefficients, so each band is designed
    // once and copied; the memories stay separate.
    for (int band = 0; band < numEqBands; ++band)
    {
        auto& left = bank[0][(size_t) band];
        designPeakingSection (left, sampleRate, equaliserBands[(size_t) band].centreFrequency,
                              equaliserBands[(size_t) band].q, gainsDb[(size_t) band]);

        for (int channel = 1; channel < numEqChannels; ++channel)
        {
            // Copied field by field, since assigning the whole section would overwrite this
            // channel's x1, x2, y1 and y2.
            auto& other = bank[(size_t) channel][(size_t) band];
            other.b0 = left.b0;
            other.b1 = left.b1;
            other.b2 = left.b2;
            other.a1 = left.a1;
            other.a2 = left.a2;
        }
    }
}

void updateEqualiserBank (EqualiserBank& bank, EqualiserDesign& lastDesign, double sampleRate,
                          const std::array<float, numEqBands>& gainsDb) noexcept
{
    // Comparing bits lets an unchanged NaN count as equal, while 0.0 and -0.0 count as different.
    // Each bank needs its own lastDesign.
    if (lastDesign.valid
        && std::memcmp (&lastDesign.sampleRate, &sampleRate, sizeof (sampleRate)) == 0
        && std::memcmp (lastDesign.gainsDb.data(), gainsDb.data(), sizeof (float) * gainsDb.size()) == 0)
        return;

    designEqualiserBank (bank, sampleRate, gainsDb);
    lastDesign = { sampleRate, gainsDb, true };
}

void resetEqualiserBank (EqualiserBank& bank) noexcept
{
    for (auto& channel : bank)
        for (auto& section : channel)
            section.resetMemory();
}

} // namespace corvantis
