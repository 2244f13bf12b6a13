// Writes tanhBlock's results as (input bits, output bits) pairs of
// little-endian 32-bit words, so that two builds can be compared byte for
// byte: the 64-bit ARM build's kernel against the x86-64 build's, which is
// x86-64's C library to the bit. Any NaN is written as 0x7fc00000, since the
// two instruction sets need not keep a NaN's payload alike.
//
//     corvantis_tanh_table OUT edges [ftz]  every exponent and every branch edge,
//                                           with flush-to-zero on if asked, as
//                                           the processor runs
//     corvantis_tanh_table OUT all K N [ftz] piece K of N of all 2^32 inputs

#include "BlockTanh.h"
#include "FloatBits.h"
#include "SameBits.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#if ! defined(__aarch64__) && ! defined(__wasm__)
 #include <xmmintrin.h>
#endif

namespace
{
/** Whether the inputs are read as denormals-are-zero reads them; in
    WebAssembly, where no mode does that, the chain does it in software. */
bool flushInputs = false;

/** Flush-to-zero and denormals-are-zero, as processBlock sets them. */
void flushDenormals()
{
#if defined(__wasm__)
    flushInputs = true;
#elif defined(__aarch64__)
    std::uint64_t fpcr;
    asm volatile("mrs %0, fpcr"
                 : "=r"(fpcr));
    asm volatile("msr fpcr, %0"
                 :
                 : "r"(fpcr | (std::uint64_t (1) << 24)));
#else
    _mm_setcsr (_mm_getcsr() | 0x8040);
#endif
}

/** For both signs: the first and last 1024 mantissas of every exponent, and
    8192 patterns either side of each threshold that tanhf and expm1f compare
    with and of each x at which expm1f's k changes. */
std::vector<std::uint32_t> edgeInputs()
{
    std::vector<std::uint32_t> magnitudes;

    for (std::uint32_t exponent = 0; exponent < 256; ++exponent)
        for (std::uint32_t m = 0; m < 1024; ++m)
        {
            magnitudes.push_back ((exponent << 23) | m);
            magnitudes.push_back ((exponent << 23) | (0x7fffffu - m));
        }

    // tanhf's own thresholds on |x|, and expm1f's on 2|x| halved.
    std::vector<std::uint32_t> centres { 0x24000000, 0x3f800000, 0x41b00000, 0x7f800000,
                                         0x32800000, 0x3e317218, 0x3f051592 };

    // expm1f (2|x|) rounds (2|x|) / ln 2 to k: k changes at |x| = (k - 1/2) ln 2 / 2.
    for (int k = 1; k <= 64; ++k)
        centres.push_back (toBits ((float) ((k - 0.5) * 0.34657359027997264)));

    for (const auto centre : centres)
        for (std::uint32_t d = 0; d < 8192; ++d)
        {
            magnitudes.push_back (centre + d);
            if (centre >= d + 1)
                magnitudes.push_back (centre - d - 1);
        }

    std::vector<std::uint32_t> inputs;
    inputs.reserve (magnitudes.size() * 2);

    for (const auto m : magnitudes)
        if (m <= 0x7fffffffu)
        {
            inputs.push_back (m);
            inputs.push_back (m | 0x80000000u);
        }

    return inputs;
}

bool writeTable (const char* path, const std::vector<std::uint32_t>& inputs)
{
    std::vector<float> values (inputs.size());

    for (size_t i = 0; i < inputs.size(); ++i)
        values[i] = flushInputs ? corvantis::flushSubnormal (fromBits (inputs[i])) : fromBits (inputs[i]);

    // In blocks of a size the saturation sees, with a tail the vector path pads.
    for (size_t start = 0; start < values.size(); start += 1021)
        corvantis::tanhBlock (values.data() + start, (int) std::min<size_t> (1021, values.size() - start));

    std::vector<unsigned char> bytes;
    bytes.reserve (inputs.size() * 8);

    for (size_t i = 0; i < inputs.size(); ++i)
    {
        const auto out = std::isnan (values[i]) ? 0x7fc00000u : toBits (values[i]);

        for (const auto word : { inputs[i], out })
            for (int b = 0; b < 4; ++b)
                bytes.push_back ((unsigned char) (word >> (8 * b)));
    }

    auto* file = std::fopen (path, "wb");

    if (file == nullptr)
    {
        std::fprintf (stderr, "corvantis_tanh_table: cannot write %s: %s\n", path, std::strerror (errno));
        return false;
    }

    const bool written = std::fwrite (bytes.data(), 1, bytes.size(), file) == bytes.size();

    if (std::fclose (file) != 0 || ! written)
    {
        std::fprintf (stderr, "corvantis_tanh_table: cannot write %s\n", path);
        std::remove (path);
        return false;
    }

    return true;
}
} // namespace

int main (int argc, char** argv)
{
    const std::string mode = argc > 2 ? argv[2] : "";

    if ((argc == 3 || (argc == 4 && std::string (argv[3]) == "ftz")) && mode == "edges")
    {
        if (argc == 4)
            flushDenormals();

        return writeTable (argv[1], edgeInputs()) ? 0 : 1;
    }

    if ((argc == 5 || (argc == 6 && std::string (argv[5]) == "ftz")) && mode == "all")
    {
        if (argc == 6)
            flushDenormals();

        unsigned long long piece = 0, pieces = 0;

        try
        {
            piece = std::stoull (argv[3]);
            pieces = std::stoull (argv[4]);
        }
        catch (const std::exception&)
        {
            std::fprintf (stderr, "corvantis_tanh_table: K and N must be numbers\n");
            return 2;
        }

        // At least 256 pieces, which keeps one in memory at 16.8 million inputs.
        if (pieces < 256 || pieces > 65536 || (65536 % pieces) != 0 || piece >= pieces)
        {
            std::fprintf (stderr, "corvantis_tanh_table: N must be a power of two from 256 to 65536, and K below N\n");
            return 2;
        }

        const std::uint64_t size = (std::uint64_t (1) << 32) / pieces;
        std::vector<std::uint32_t> inputs (size);

        for (std::uint64_t i = 0; i < size; ++i)
            inputs[i] = (std::uint32_t) (piece * size + i);

        return writeTable (argv[1], inputs) ? 0 : 1;
    }

    std::fprintf (stderr, "usage: corvantis_tanh_table OUT edges [ftz]\n"
                          "       corvantis_tanh_table OUT all K N [ftz]\n");
    return 2;
}
