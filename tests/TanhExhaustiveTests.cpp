// The vector tanhf against the C library's, bit for bit, on every one of the
// 2^32 inputs, for each compiled path, with and without flush-to-zero and
// denormals-are-zero (the mode the processor runs in). Two NaNs count as equal.

#include "BlockTanh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include <xmmintrin.h>

namespace
{
using corvantis::TanhPath;

struct Path
{
    const char* name;
    TanhPath path;
};

struct Mode
{
    const char* name;
    unsigned int mxcsrBits;
};

void PrintTo (const Path& path, std::ostream* out) { *out << path.name; }
void PrintTo (const Mode& mode, std::ostream* out) { *out << mode.name; }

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

bool sameResult (float a, float b)
{
    return bitsOf (a) == bitsOf (b) || (std::isnan (a) && std::isnan (b));
}

/** Sets the calling thread's MXCSR bits for a scope. */
struct ScopedMode
{
    explicit ScopedMode (unsigned int bits) : saved (_mm_getcsr()) { _mm_setcsr (saved | bits); }
    ~ScopedMode() { _mm_setcsr (saved); }
    unsigned int saved;
};

struct Mismatches
{
    std::atomic<std::uint64_t> count { 0 };
    std::atomic<std::uint32_t> first { 0 };
};

void compareRange (unsigned int mode, std::uint64_t begin, std::uint64_t end, Mismatches& found)
{
    ScopedMode scoped (mode);
    constexpr int blockSize = 4096;
    std::vector<float> values (blockSize);

    for (auto start = begin; start < end; start += blockSize)
    {
        for (int i = 0; i < blockSize; ++i)
            values[(size_t) i] = fromBits ((std::uint32_t) (start + (std::uint64_t) i));

        corvantis::tanhBlock (values.data(), blockSize);

        for (int i = 0; i < blockSize; ++i)
        {
            const auto input = (std::uint32_t) (start + (std::uint64_t) i);

            if (! sameResult (values[(size_t) i], std::tanh (fromBits (input))) && found.count++ == 0)
                found.first = input;
        }
    }
}

/** Runs tanhBlock on the test's path, and on the one chosen at load after it. */
template <typename Parameter>
class OnPath : public ::testing::TestWithParam<Parameter>
{
protected:
    bool use (const Path& path) { return corvantis::setTanhBlockPath (path.path); }
    void TearDown() override { corvantis::setTanhBlockPath (chosen); }
    const TanhPath chosen = corvantis::tanhBlockPath();
};

using TanhExhaustive = OnPath<std::tuple<Path, Mode>>;

TEST_P (TanhExhaustive, EveryInputGivesTheCLibrarysBits)
{
    const auto& [path, mode] = GetParam();
    if (! use (path))
        GTEST_SKIP() << "this CPU has no " << path.name;

    const unsigned threadCount = std::max (2u, std::thread::hardware_concurrency());
    constexpr std::uint64_t all = 1ull << 32;
    const std::uint64_t share = all / threadCount / 4096 * 4096;

    Mismatches found;
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < threadCount; ++t)
        threads.emplace_back (compareRange, mode.mxcsrBits, t * share,
                              t + 1 == threadCount ? all : (t + 1) * share, std::ref (found));
    for (auto& thread : threads)
        thread.join();

    std::ostringstream first;
    first << std::hex << "first at input 0x" << found.first.load();
    EXPECT_EQ (found.count.load(), 0u) << first.str();
}

const Path paths[] = { { "SSE2", TanhPath::sse2 }, { "AVX2", TanhPath::avx2 } };
const Mode modes[] = { { "Default", 0u }, { "FlushToZero", 0x8040u } };

INSTANTIATE_TEST_SUITE_P (Paths, TanhExhaustive, ::testing::Combine (::testing::ValuesIn (paths), ::testing::ValuesIn (modes)),
                          [] (const auto& info) {
                              return std::string (std::get<0> (info.param).name) + "_" + std::get<1> (info.param).name;
                          });

// The blocks the processor hands over are of any length: the lanes past the
// end of a short block must neither change the result nor be written.
using TanhBlockLengths = OnPath<Path>;

TEST_P (TanhBlockLengths, EveryLengthUpToTwoRegistersMatchesTheCLibrary)
{
    if (! use (GetParam()))
        GTEST_SKIP() << "this CPU has no " << GetParam().name;

    std::mt19937 random (7);
    std::uniform_real_distribution<float> signal (-30.0f, 30.0f);

    for (int n = 0; n <= 17; ++n)
    {
        std::vector<float> values ((size_t) n + 1);
        for (auto& v : values)
            v = signal (random);

        const auto input = values;
        const float guard = 123.0f;
        values[(size_t) n] = guard;
        corvantis::tanhBlock (values.data(), n);

        for (int i = 0; i < n; ++i)
            EXPECT_TRUE (sameResult (values[(size_t) i], std::tanh (input[(size_t) i])))
                << "block of " << n << ", value " << i;
        EXPECT_EQ (values[(size_t) n], guard) << "block of " << n;
    }
}

INSTANTIATE_TEST_SUITE_P (Paths, TanhBlockLengths, ::testing::ValuesIn (paths),
                          [] (const auto& info) { return std::string (info.param.name); });

// The build chose the kernel, so the widest path this CPU has runs.
TEST (TanhBlock, TheWidestPathTheCpuHasRuns)
{
    __builtin_cpu_init();
    EXPECT_EQ (corvantis::tanhBlockPath(), __builtin_cpu_supports ("avx2") ? TanhPath::avx2 : TanhPath::sse2);
}
} // namespace
