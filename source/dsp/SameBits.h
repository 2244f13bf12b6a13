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

/* WebAssembly has no flush-to-zero mode at all: its arithmetic is IEEE's,
   with gradual underflow. There the audio path flushes in software, on every
   target's terms: a subnormal input counts as zero (flushSubnormal, at the
   chain's entry), and every sum and product is flushed as x86 flushes it.
   The rule does not depend on the thread's floating-point mode, which a
   browser's audio thread may set as it likes. */
#if defined(__wasm__)
 #define CORVANTIS_SOFTWARE_FLUSH 1
#else
 #define CORVANTIS_SOFTWARE_FLUSH 0
#endif

/** x with a subnormal read as zero of its sign, as denormals-are-zero reads
    it; where the hardware does that itself, x. */
inline float flushSubnormal (float x) noexcept
{
#if CORVANTIS_SOFTWARE_FLUSH
    return std::fabs (x) < FLT_MIN ? std::copysign (0.0f, x) : x;
#else
    return x;
#endif
}

/** Whether r is nonzero and at most FLT_MIN in magnitude: the only results
    for which a flush, or x86's decision on a product, can give other bits
    than IEEE's arithmetic. NaN is not. 1 or 0, without a branch, so that a
    loop that ors it over a block stays a vector loop. */
inline std::uint32_t nearFlush (float r) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &r, sizeof (bits));
    return (bits & 0x7fffffffu) - 1u < 0x00800000u ? 1u : 0u;
}

/** a + b and a - b, flushed as x86 flushes them. A result below FLT_MIN is
    exact, so flushing after IEEE's rounding is x86's decision. */
inline float add (float a, float b) noexcept { return flushSubnormal (a + b); }
inline float subtract (float a, float b) noexcept { return flushSubnormal (a - b); }

/** a * b with x86's flush-to-zero decision, for the audio path. The hardware
    gives x86's bits whenever its product is not zero; on AArch64 a zero
    product is decided again from the exact one. In WebAssembly every product
    that is at most FLT_MIN is: IEEE's rounding to the subnormal grid gives
    FLT_MIN to exact products a little further below it than x86 does. There
    a and b are never subnormal: the chain flushes what comes in, and every
    result after that is flushed. */
inline float multiply (float a, float b) noexcept
{
#if CORVANTIS_SOFTWARE_FLUSH
    const float product = a * b;
    return std::fabs (product) <= FLT_MIN ? tinyProductAsX86 (a, b) : product;
#elif defined(__aarch64__)
    float product = a * b;

    if (product == 0.0f)
    {
        product = tinyProductAsX86 (a, b);
        // Hidden from the optimiser, which would otherwise fold a known -0 + x
        // to x: with flush-to-zero on, the hardware gives 0 there when x is
        // subnormal.
        asm(""
            : "+w"(product));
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
