#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace corvantis::audiofiles
{

/** An integer sample, its significant bits at the top of 32, as a float:
    the conversion every reader of integer samples makes, exactly. */
inline float toFloat (int32_t leftJustified) noexcept
{
    return (float) leftJustified * (1.0f / 2147483648.0f);
}

/** A float sample as 32 bits, full scale 2^31 - 1, rounded to even; the top
    bits of it make the narrower widths. */
inline int32_t toInteger (float sample) noexcept
{
    const double value = sample;

    if (value <= -1.0)
        return std::numeric_limits<int32_t>::min();

    if (value >= 1.0)
        return std::numeric_limits<int32_t>::max();

    if (std::isnan (value))
        return 0;

    // Rounded to even without a call into the C library: added to 1.5 * 2^52,
    // the product's integer lands in the low bits of the double's mantissa.
    const double shifted = 2147483647.0 * value + 6755399441055744.0;
    uint64_t bits;
    std::memcpy (&bits, &shifted, sizeof bits);
    return (int32_t) (uint32_t) bits;
}

inline uint32_t floatBits (float value) noexcept
{
    uint32_t bits;
    std::memcpy (&bits, &value, sizeof bits);
    return bits;
}

inline uint16_t littleEndian16 (const unsigned char* p) noexcept { return (uint16_t) (p[0] | p[1] << 8); }
inline uint32_t littleEndian32 (const unsigned char* p) noexcept { return (uint32_t) p[0] | (uint32_t) p[1] << 8 | (uint32_t) p[2] << 16 | (uint32_t) p[3] << 24; }
inline uint64_t littleEndian64 (const unsigned char* p) noexcept { return littleEndian32 (p) | (uint64_t) littleEndian32 (p + 4) << 32; }
inline uint16_t bigEndian16 (const unsigned char* p) noexcept { return (uint16_t) (p[0] << 8 | p[1]); }
inline uint32_t bigEndian32 (const unsigned char* p) noexcept { return (uint32_t) p[0] << 24 | (uint32_t) p[1] << 16 | (uint32_t) p[2] << 8 | (uint32_t) p[3]; }
inline uint64_t bigEndian64 (const unsigned char* p) noexcept { return (uint64_t) bigEndian32 (p) << 32 | bigEndian32 (p + 4); }

} // namespace corvantis::audiofiles
