// Every path of the equaliser against the plain per-sample formula, bit for
// bit: its output and the filter memory it leaves, chunk after chunk.

#include "FilterBands.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using namespace corvantis;
using testing_helpers::biquadStep;

namespace
{
float limited (float x)
{
    return x > 1.0e30f ? 1.0e30f : (x < -1.0e30f ? -1.0e30f : x);
}

bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof a) == 0; }

class FilterPaths : public testing::TestWithParam<FilterPath>
{
protected:
    FilterPath chosen = filterBandsPath();
    void TearDown() override { setFilterBandsPath (chosen); }
};
}

// Chunks of every length from 1 to 70 frames in turn, so that the skewed
// paths start and end at every offset and fall back below their minimum; the
// band gains, the input gain and the rate change between chunks, and now and
// then the memory is cleared. The input is noise with bursts of what the
// filters must survive: silence, subnormals, huge values, infinities and a
// NaN.
TEST_P (FilterPaths, MatchThePerSampleFormulaInOutputAndMemory)
{
    if (! setFilterBandsPath (GetParam()))
        GTEST_SKIP() << "this build or CPU lacks the path";

    constexpr int totalFrames = 300000;
    std::mt19937 random (7u);
    std::uniform_real_distribution<float> noise (-1.5f, 1.5f);
    std::vector<float> left (totalFrames), right (totalFrames);

    for (int i = 0; i < totalFrames; ++i)
    {
        left[(size_t) i] = noise (random);
        right[(size_t) i] = noise (random);
    }

    // Infinities are held to the limit on the way in; a NaN stays in the
    // memory for good, so it comes last.
    const float hostile[] = { 0.0f, -0.0f, 1.0e-40f, 3.0e38f, -3.0e38f, std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), 1.0e30f, 1.0000001e30f };

    for (int burst = 0; burst < 40; ++burst)
    {
        const int at = 5000 + burst * 7001;
        for (int i = 0; i < 9; ++i)
            (burst % 2 == 0 ? left : right)[(size_t) (at + i * 3)] = hostile[i];
    }

    left[totalFrames - 300] = std::numeric_limits<float>::quiet_NaN();

    // Silence long enough for the memory to decay, then sound again.
    std::fill (left.begin() + 150000, left.begin() + 170000, 0.0f);
    std::fill (right.begin() + 150000, right.begin() + 170000, 0.0f);

    EqualiserBank bank {}, expectedBank {};
    std::vector<float> wetL (70), wetR (70);
    int chunk = 0;

    for (int start = 0; start < totalFrames; ++chunk)
    {
        const int n = std::min (chunk % 70 + 1, totalFrames - start);

        if (chunk % 9 == 0)
        {
            const double rate = chunk % 4 == 0 ? 44100.0 : 96000.0;
            const std::array<float, 3> gains { (float) (chunk % 37) - 18.0f, (float) (chunk % 23) - 11.5f,
                                               18.0f - (float) (chunk % 29) };
            designEqualiserBank (bank, rate, gains);
            designEqualiserBank (expectedBank, rate, gains);
        }

        if (chunk % 500 == 499)
        {
            resetEqualiserBank (bank);
            resetEqualiserBank (expectedBank);
        }

        const float inputGain = chunk % 5 == 0 ? 0.25f : 1.75f;
        filterBands (left.data() + start, right.data() + start, n, bank, inputGain, wetL.data(), wetR.data());

        for (int i = 0; i < n; ++i)
        {
            float l = limited (left[(size_t) (start + i)]) * inputGain;
            float r = limited (right[(size_t) (start + i)]) * inputGain;

            for (int band = 0; band < numEqBands; ++band)
            {
                l = biquadStep (expectedBank[0][(size_t) band], l);
                r = biquadStep (expectedBank[1][(size_t) band], r);
            }

            ASSERT_TRUE (sameBits (wetL[(size_t) i], l) && sameBits (wetR[(size_t) i], r))
                << "frame " << start + i << " (offset " << i << " in a chunk of " << n << "): " << wetL[(size_t) i]
                << ", " << wetR[(size_t) i] << " where the formula gives " << l << ", " << r;
        }

        for (int channel = 0; channel < numEqChannels; ++channel)
            for (int band = 0; band < numEqBands; ++band)
            {
                const auto& got = bank[(size_t) channel][(size_t) band];
                const auto& want = expectedBank[(size_t) channel][(size_t) band];
                ASSERT_TRUE (sameBits (got.x1, want.x1) && sameBits (got.x2, want.x2)
                             && sameBits (got.y1, want.y1) && sameBits (got.y2, want.y2))
                    << "memory of channel " << channel << ", band " << band << " after the chunk at " << start;
            }

        start += n;
    }
}

std::string pathName (const testing::TestParamInfo<FilterPath>& path)
{
    switch (path.param)
    {
        case FilterPath::perSample: return "perSample";
        case FilterPath::sse2: return "sse2";
        case FilterPath::avx: return "avx";
    }

    return "unknown";
}

INSTANTIATE_TEST_SUITE_P (EveryPath, FilterPaths,
                          testing::Values (FilterPath::perSample, FilterPath::sse2, FilterPath::avx), pathName);

TEST (FilterPaths, TheWidestPathThisCpuHasIsChosen)
{
#if defined(__SSE2__) || defined(_M_X64)
    __builtin_cpu_init();
    EXPECT_EQ (filterBandsPath(), __builtin_cpu_supports ("avx") ? FilterPath::avx : FilterPath::sse2);
#else
    EXPECT_EQ (filterBandsPath(), FilterPath::perSample);
#endif
}
