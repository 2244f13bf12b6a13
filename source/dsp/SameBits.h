#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace corvantis
{

/* The audio path runs with flush-to-zero and denormals-are-zero on, and
   x86-64's results are the reference. Where another target's hardware decides
   differently, the operations below reproduce x86's decision in software;
   on x86-64 they are the plain operations.

   Sums and differences agree everywhere: a result below FLT_MIN is exact, and
   both flush it. Products do not. x86 flushes a product that is below FLT_MIN
   after rounding to 24 bits, AArch64 one that is below FLT_MIN before
   rounding: an exact product in [FLT_MIN (1 - 2^-25), FLT_MIN) rounds up to
   FLT_MIN on x86 and gives zero on AArch64. tests/FlushBoundaryCases.inc holds
   such products as this machine's SSE gives them. */

/** The exact product's magnitude from which x86 gives FLT_MIN rather than
    zero: FLT_MIN - 2^-151, which rounds to FLT_MIN (a tie, to even). */
constexpr double smallestProductKeptByX86 = 0x1.ffffffp-127;

/** x86's a * b where the exact product is below FLT_MIN (or zero): FLT_MIN
    with the product's sign where x86 rounds up to it, else a zero with that
    sign. A subnormal a or b counts as zero, as denormals-are-zero has it. */
inline float tinyProductAsX86 (float a, float b) noexcept
{
    const double exact = (double) a * (double) b;
    const bool kept = std::fabs (a) >= FLT_MIN && std::fabs (b) >= FLT_MIN
                       && std::fabs (exact) >= smallestProductKeptByX86;
    return std::signbit (exact) ? (kept ? -FLT_MIN : -0.0f) : (kept ? FLT_MIN : 0.0f);
}

/** a * b with x86's flush-to-zero decision, for the audio path. The hardware
    gives x86's bits whenever its product is not zero; on AArch64 a zero
    product is decided again from the exact one. */
inline float multiply (float a, float b) noexcept
{
   #if defined (__aarch64__)
    float product = a * b;

    if (product == 0.0f)
    {
        product = tinyProductAsX86 (a, b);
        // Hidden from the optimiser, which would otherwise fold a known -0 + x
        // to x: with flush-to-zero on, the hardware gives 0 there when x is
        // subnormal.
        asm ("" : "+w" (product));
    }

    return product;
   #else
    return a * b;
   #endif
}

/** The one NaN the processor writes, whatever NaN the arithmetic made: x86
    makes 0xffc00000 where AArch64 makes 0x7fc00000, and either passes a NaN
    input's own bits on. */
inline float canonicalNaN() noexcept
{
    constexpr std::uint32_t bits = 0x7fc00000u;
    float nan;
    std::memcpy (&nan, &bits, sizeof (nan));
    return nan;
}

} // namespace corvantis
