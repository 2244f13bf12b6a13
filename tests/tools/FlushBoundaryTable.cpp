// Writes tests/FlushBoundaryCases.inc: products a * b near FLT_MIN, with the
// bits that x86-64's SSE gives them with flush-to-zero and denormals-are-zero
// on, as the processor runs. Every target's build must give the same
// (FlushBoundaryTests.cpp); only x86-64 can make the table.
//
//     corvantis_flush_boundary_table OUT

#include "FloatBits.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <xmmintrin.h>

namespace
{
struct Case
{
    std::uint32_t a, b;
};

/** The same numbers on every run: a 64-bit linear congruential generator. */
struct Numbers
{
    std::uint64_t state = 0x2545f4914f6cdd1dull;

    std::uint32_t next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (std::uint32_t) (state >> 32);
    }
};

/** Products whose exact value lies in [FLT_MIN (1 - 2^-24), FLT_MIN), where x86
    and a before-rounding flush disagree in the upper half, and a little either
    side of that window; then the exact ties and edges, zeros, subnormal inputs
    (which denormals-are-zero makes zero) and products far from FLT_MIN. */
std::vector<Case> cases()
{
    std::vector<Case> found;
    Numbers numbers;

    while (found.size() < 4096)
    {
        // a in [2^-100, 1), b near the target over a, both with random signs.
        const auto exponent = 27u + numbers.next() % 100u;
        const float a = fromBits ((exponent << 23) | (numbers.next() & 0x7fffffu));
        const double target = (double) FLT_MIN * (1.0 - std::ldexp ((double) (numbers.next() % 1400u) - 100.0, -34));
        const auto nearest = toBits ((float) (target / (double) a));

        for (std::uint32_t b = nearest - 2; b <= nearest + 2; ++b)
        {
            const double exact = (double) a * (double) fromBits (b);

            if (exact >= (double) FLT_MIN * (1.0 - 0x1.2p-24) && exact < (double) FLT_MIN * (1.0 + 0x1p-24))
            {
                const auto sign = numbers.next();
                found.push_back ({ toBits (a) | (sign & 0x80000000u), b | ((sign << 1) & 0x80000000u) });
            }
        }
    }

    // 18631 x 1801 = 2^25 - 1: the tie FLT_MIN - 2^-151. 4095 x 4097 = 2^24 - 1:
    // FLT_MIN - 2^-150, the window's lower end. 2^-60 x 2^-66 = FLT_MIN.
    const float edges[][2] { { std::ldexp (18631.0f, -80), std::ldexp (1801.0f, -71) },
                             { std::ldexp (18631.0f, -40), std::ldexp (1801.0f, -111) },
                             { std::ldexp (4095.0f, -80), std::ldexp (4097.0f, -70) },
                             { std::ldexp (4095.0f, -20), std::ldexp (4097.0f, -130) },
                             { std::ldexp (1.0f, -60), std::ldexp (1.0f, -66) },
                             { std::ldexp (1.0f, -100), std::ldexp (1.0f, -27) },
                             { std::ldexp (1.0f, -1), FLT_MIN },
                             { 1.0f, FLT_MIN },
                             { 0.0f, 1.0f },
                             { 0.0f, FLT_MIN },
                             { std::ldexp (1.0f, -130), std::ldexp (1.0f, 10) },
                             { std::ldexp (3.0f, -149), std::ldexp (1.0f, 100) },
                             { std::ldexp (1.0f, -100), std::ldexp (1.0f, -100) },
                             { 0.5f, 0.25f },
                             { 3.0f, std::ldexp (1.0f, 126) } };

    for (const auto& e : edges)
        for (std::uint32_t signs = 0; signs < 4; ++signs)
            found.push_back ({ toBits (e[0]) | ((signs & 1u) << 31), toBits (e[1]) | ((signs & 2u) << 30) });

    return found;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: corvantis_flush_boundary_table OUT\n");
        return 64;
    }

    _mm_setcsr (_mm_getcsr() | 0x8040); // flush-to-zero and denormals-are-zero

    auto* file = std::fopen (argv[1], "w");

    if (file == nullptr)
    {
        std::perror (argv[1]);
        return 1;
    }

    const auto table = cases();
    std::fprintf (file, "// Made by corvantis_flush_boundary_table on x86-64 (tests/tools/FlushBoundaryTable.cpp):\n"
                        "// a, b and SSE's a * b with flush-to-zero and denormals-are-zero on, as bits.\n");

    for (const auto& c : table)
    {
        volatile float a = fromBits (c.a), b = fromBits (c.b);
        const float product = a * b;
        std::fprintf (file, "{ 0x%08xu, 0x%08xu, 0x%08xu },\n", c.a, c.b, toBits (product));
    }

    const bool written = std::ferror (file) == 0;

    if (std::fclose (file) != 0 || ! written)
    {
        std::fprintf (stderr, "corvantis_flush_boundary_table: cannot write %s\n", argv[1]);
        std::remove (argv[1]);
        return 1;
    }

    return 0;
}
