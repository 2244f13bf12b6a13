#pragma once

#include <cstdint>
#include <cstring>

/** A float's bits and back, for tables that compare builds bit for bit. */
inline float fromBits (std::uint32_t bits)
{
    float f;
    std::memcpy (&f, &bits, sizeof f);
    return f;
}

inline std::uint32_t toBits (float f)
{
    std::uint32_t bits;
    std::memcpy (&bits, &f, sizeof bits);
    return bits;
}
