// Compiled with -mavx (and without FMA): only ever called once the CPU has
// been found to have AVX.

#include "FilterBands.h"

#include <immintrin.h>

namespace corvantis
{
namespace
{
// The lanes: the low band's left and right, the high band's, then the mid
// band's twice. Swapping the register's halves then puts the mid lanes' y2
// beside the input for the high lanes, and the low lanes' y2 under the mid
// lanes.
constexpr int low = 0, mid = 1, high = 2;

inline __m256 lanesOf (const EqualiserBank& bank, float BiquadSection::*field) noexcept
{
    return _mm256_setr_ps (bank[0][low].*field, bank[1][low].*field, bank[0][high].*field, bank[1][high].*field,
                           bank[0][mid].*field, bank[1][mid].*field, bank[0][mid].*field, bank[1][mid].*field);
}

inline void storeLanes (EqualiserBank& bank, float BiquadSection::*field, __m256 v) noexcept
{
    float lanes[8];
    _mm256_storeu_ps (lanes, v);
    bank[0][low].*field = lanes[0];
    bank[1][low].*field = lanes[1];
    bank[0][high].*field = lanes[2];
    bank[1][high].*field = lanes[3];
    bank[0][mid].*field = lanes[4];
    bank[1][mid].*field = lanes[5];
}
} // namespace

void detail::skewedLoopAvx (const float* left, const float* right, int n, EqualiserBank& bank, float inputGain,
                            float* wetL, float* wetR) noexcept
{
    const __m256 b0 = lanesOf (bank, &BiquadSection::b0), b1 = lanesOf (bank, &BiquadSection::b1);
    const __m256 b2 = lanesOf (bank, &BiquadSection::b2), a1 = lanesOf (bank, &BiquadSection::a1);
    const __m256 a2 = lanesOf (bank, &BiquadSection::a2);
    __m256 x1 = lanesOf (bank, &BiquadSection::x1), x2 = lanesOf (bank, &BiquadSection::x2);
    __m256 y1 = lanesOf (bank, &BiquadSection::y1), y2 = lanesOf (bank, &BiquadSection::y2);

    const __m128 gain = _mm_set1_ps (inputGain);
    const __m128 upper = _mm_set1_ps (filterInputLimit), lower = _mm_set1_ps (-filterInputLimit);

    for (int t = skewedLead; t < n; ++t)
    {
        // min and max return their second operand for a NaN: it passes.
        __m128 in = _mm_unpacklo_ps (_mm_load_ss (left + t), _mm_load_ss (right + t));
        in = _mm_mul_ps (_mm_max_ps (lower, _mm_min_ps (upper, in)), gain);

        // [in, mid y2 | low y2, low y2]
        const __m256 swapped = _mm256_permute2f128_ps (y2, y2, 0x01);
        const __m256 x = _mm256_shuffle_ps (_mm256_blend_ps (_mm256_castps128_ps256 (in), swapped, 0xf0),
                                            swapped, _MM_SHUFFLE (1, 0, 1, 0));

        const __m256 y = _mm256_sub_ps (_mm256_sub_ps (_mm256_add_ps (_mm256_add_ps (_mm256_mul_ps (b0, x),
                                                                                     _mm256_mul_ps (b1, x1)),
                                                                      _mm256_mul_ps (b2, x2)),
                                                       _mm256_mul_ps (a1, y1)),
                                        _mm256_mul_ps (a2, y2));
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;

        const __m128 lowHalf = _mm256_castps256_ps128 (y);
        _mm_store_ss (wetL + t - skewedLead, _mm_movehl_ps (lowHalf, lowHalf));
        _mm_store_ss (wetR + t - skewedLead, _mm_shuffle_ps (lowHalf, lowHalf, _MM_SHUFFLE (3, 3, 3, 3)));
    }

    storeLanes (bank, &BiquadSection::x1, x1);
    storeLanes (bank, &BiquadSection::x2, x2);
    storeLanes (bank, &BiquadSection::y1, y1);
    storeLanes (bank, &BiquadSection::y2, y2);
}

} // namespace corvantis
