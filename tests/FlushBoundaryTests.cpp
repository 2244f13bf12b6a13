// Products near FLT_MIN with flush-to-zero on, as the processor runs: every
// target's build must give the bits that x86-64's SSE gave them, which
// FlushBoundaryCases.inc holds (tests/tools/FlushBoundaryTable.cpp made it).

#include "SameBits.h"
#include "StereoChain.h"
#include "tools/FloatBits.h"

#if ! defined(__wasm__)
 #include <juce_audio_basics/juce_audio_basics.h>
#endif

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>

namespace
{
struct BoundaryCase
{
    std::uint32_t a, b, product;
};

const BoundaryCase boundaryCases[] {
#include "FlushBoundaryCases.inc"
};
}

TEST (FlushBoundary, ProductsGiveX86sBits)
{
#if ! defined(__wasm__)
    juce::ScopedNoDenormals noDenormals; // WebAssembly has no such mode: its rule is all in software
#endif
    int keptAtFltMin = 0, wrong = 0;

    for (const auto& c : boundaryCases)
    {
        // Where the flush is in software, a subnormal operand is read as zero
        // where the chain comes in, as denormals-are-zero reads it.
        volatile float a = corvantis::flushSubnormal (fromBits (c.a)), b = corvantis::flushSubnormal (fromBits (c.b));
        const auto product = toBits (corvantis::multiply (a, b));

        if (product != c.product && ++wrong <= 10)
            ADD_FAILURE() << std::hex << c.a << " x " << c.b << " gave " << product << ", x86 " << c.product;

        // The rule AArch64's build decides by, here on every target.
        if ((c.product & 0x7fffffffu) == 0 || (c.product & 0x7fffffffu) == toBits (std::numeric_limits<float>::min()))
            EXPECT_EQ (toBits (corvantis::tinyProductAsX86 (a, b)), c.product) << std::hex << c.a << " x " << c.b;

#if defined(__x86_64__) || defined(_M_X64)
        // The table is what this hardware gives.
        EXPECT_EQ (toBits (a * b), c.product) << std::hex << c.a << " x " << c.b;
#endif

        keptAtFltMin += (c.product & 0x7fffffffu) == toBits (std::numeric_limits<float>::min());
    }

    EXPECT_EQ (wrong, 0);
    // Both outcomes of the window are there, each many times.
    EXPECT_GT (keptAtFltMin, 1000);
    EXPECT_GT (std::size (boundaryCases) - (size_t) keptAtFltMin, 1000u);
}

TEST (FlushBoundary, EveryNaNComesOutAsTheOneNaN)
{
    for (const auto bits : { 0x7fc00000u, 0xffc00000u, 0x7fc00001u, 0xffffffffu, 0x7f800001u })
        EXPECT_EQ (toBits (corvantis::clipToUnit (fromBits (bits))), 0x7fc00000u) << std::hex << bits;
}
