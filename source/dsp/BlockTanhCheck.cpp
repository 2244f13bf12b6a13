// Run by the build as it configures: does the vector kernel return the bits
// of this platform's tanhf? It does where tanhf is fdlibm's, as in Debian
// 12's glibc; the correctly rounded tanhf of later glibc releases differs
// from it on some inputs, and then the build keeps calling tanhf. Exit
// status 0 means the same function.

#include "BlockTanhKernel.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
std::uint32_t bitsOf (float v)
{
    std::uint32_t b;
    std::memcpy (&b, &v, sizeof b);
    return b;
}

float fromBits (std::uint32_t b)
{
    float v;
    std::memcpy (&v, &b, sizeof v);
    return v;
}

void addAround (std::vector<std::uint32_t>& inputs, std::uint32_t centre)
{
    for (std::uint32_t sign : { 0u, 0x80000000u })
        for (std::uint32_t d = 0; d < 128; ++d)
            inputs.push_back (sign | ((centre & 0x7fffffffu) + d - 64u));
}
} // namespace

int main()
{
    std::vector<std::uint32_t> inputs;

    // Every branch edge of tanhf and of the expm1f it calls, and the edges
    // between one k of the argument reduction and the next.
    for (std::uint32_t edge : { 0x00000040u, 0x00800000u, 0x24000000u, 0x32800000u, 0x3e317218u, 0x3f051592u,
                                0x3f800000u, 0x41b00000u, 0x7f800000u, 0x7fc00000u })
        addAround (inputs, edge);

    for (int k = 1; k <= 65; ++k)
        addAround (inputs, bitsOf ((float) k * 0.3465736f - 0.1732868f));

    // And a thin even sample of all the rest.
    for (std::uint64_t b = 0; b < (1ull << 32); b += 4099)
        inputs.push_back ((std::uint32_t) b);

    std::vector<float> values;
    for (auto b : inputs)
        values.push_back (fromBits (b));

    corvantis::fdlibm::tanhBlockWith<corvantis::fdlibm::Sse2> (values.data(), (int) values.size());

    long mismatches = 0;
    for (size_t i = 0; i < inputs.size(); ++i)
    {
        const float expected = std::tanh (fromBits (inputs[i]));
        const bool same = bitsOf (expected) == bitsOf (values[i]) || (std::isnan (expected) && std::isnan (values[i]));

        if (! same && mismatches++ < 5)
            std::printf ("tanhf(0x%08x): 0x%08x, kernel 0x%08x\n", inputs[i], bitsOf (expected), bitsOf (values[i]));
    }

    std::printf ("%ld of %zu inputs differ\n", mismatches, inputs.size());
    return mismatches == 0 ? 0 : 1;
}
