// Compiled with -mavx2 (and without FMA): only ever called once the CPU has
// been found to have AVX2.

#include "BlockTanhKernel.h"

#include <immintrin.h>

namespace corvantis
{
namespace
{
namespace fdlibm
{
/** One register of lanes for AVX2. */
// clang-format off
struct Avx2
{
    using F = __m256;
    using I = __m256i;
    // tanhBlockWith steps by this and pads the rest: 20 values take two full registers and a tail
    // of four values and four zeros.
    static constexpr int width = 8;

    static F load (const float* p) noexcept          { return _mm256_loadu_ps (p); }
    static void store (float* p, F v) noexcept       { _mm256_storeu_ps (p, v); }
    static F set (float v) noexcept                  { return _mm256_set1_ps (v); }
    static I seti (std::int32_t v) noexcept          { return _mm256_set1_epi32 (v); }
    static F add (F a, F b) noexcept                 { return _mm256_add_ps (a, b); }
    static F sub (F a, F b) noexcept                 { return _mm256_sub_ps (a, b); }
    static F mul (F a, F b) noexcept                 { return _mm256_mul_ps (a, b); }
    static F div (F a, F b) noexcept                 { return _mm256_div_ps (a, b); }
    static F xorBits (F a, F b) noexcept             { return _mm256_xor_ps (a, b); }
    static I addi (I a, I b) noexcept                { return _mm256_add_epi32 (a, b); }
    static I subi (I a, I b) noexcept                { return _mm256_sub_epi32 (a, b); }
    static I andi (I a, I b) noexcept                { return _mm256_and_si256 (a, b); }
    static I ori (I a, I b) noexcept                 { return _mm256_or_si256 (a, b); }
    static I andNoti (I a, I b) noexcept             { return _mm256_andnot_si256 (a, b); }
    static I greater (I a, I b) noexcept             { return _mm256_cmpgt_epi32 (a, b); }
    static I equal (I a, I b) noexcept               { return _mm256_cmpeq_epi32 (a, b); }
    template <int n> static I shiftLeft (I a) noexcept { return _mm256_slli_epi32 (a, n); }
    static I bits (F a) noexcept                     { return _mm256_castps_si256 (a); }
    static F fromBits (I a) noexcept                 { return _mm256_castsi256_ps (a); }
    static I truncate (F a) noexcept                 { return _mm256_cvttps_epi32 (a); }
    static F toFloat (I a) noexcept                  { return _mm256_cvtepi32_ps (a); }
    static bool all (I mask) noexcept                { return _mm256_movemask_epi8 (mask) == -1; }
    static bool none (I mask) noexcept               { return _mm256_movemask_epi8 (mask) == 0; }
    static F select (I mask, F a, F b) noexcept      { return _mm256_blendv_ps (b, a, _mm256_castsi256_ps (mask)); }
    static I selecti (I mask, I a, I b) noexcept     { return _mm256_blendv_epi8 (b, a, mask); }
};
// clang-format on
} // namespace fdlibm
} // namespace

// Outside the unnamed namespace so that BlockTanh.cpp can link to it, while the kernel copy it
// runs stays private to this AVX2 build.
void tanhBlockAvx2 (float* values, int numValues) noexcept
{
    fdlibm::tanhBlockWith<fdlibm::Avx2> (values, numValues);
}

} // namespace corvantis
