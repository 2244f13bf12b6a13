#pragma once

// The vector form of fdlibm's tanhf and of the expm1f it calls (s_tanhf.c and
// s_expm1f.c, float versions by Ian Lance Taylor, Cygnus Support; Debian 12's
// glibc ships them as they are), whose arithmetic it follows:
//
//     Copyright (C) 1993 by Sun Microsystems, Inc. All rights reserved.
//
//     Developed at SunPro, a Sun Microsystems, Inc. business.
//     Permission to use, copy, modify, and distribute this
//     software is freely granted, provided that this notice
//     is preserved.
// Every lane runs the
// scalar code's operations in the scalar code's order and all branches are
// computed, then the lane's own branch is selected, so a lane's result has the
// scalar result's bits. The build must not contract a*b+c into an FMA.
//
// Everything here has internal linkage: each path's translation unit gets its
// own copy, compiled for its own instruction set, and the linker can never
// hand the SSE2 path a copy built for AVX2.

#include <cstdint>
#include <cstring>

#if defined(__aarch64__)
 #include <arm_neon.h>
#elif defined(__wasm__)
 #include <wasm_simd128.h>
#else
 #include <emmintrin.h>
#endif

namespace corvantis
{
/** The kernel eight lanes at a time, from its own translation unit built for
    AVX2; only for a CPU that has it. */
void tanhBlockAvx2 (float* values, int numValues) noexcept;

namespace
{
namespace fdlibm
{
// expm1f's constants as s_expm1f.c gives them, by their bits.
constexpr std::uint32_t ln2HiBits = 0x3f317180;
constexpr std::uint32_t ln2LoBits = 0x3717f7d1;
constexpr std::uint32_t invLn2Bits = 0x3fb8aa3b;
constexpr std::uint32_t q1Bits = 0xbd088889;
constexpr std::uint32_t q2Bits = 0x3ad00d01;
constexpr std::uint32_t q3Bits = 0xb8a670cd;
constexpr std::uint32_t q4Bits = 0x36867e54;
constexpr std::uint32_t q5Bits = 0xb457edbb;

// tanhf's thresholds on the bits of |x|.
constexpr std::int32_t tanhTinyBelow = 0x24000000; // 2^-55: x (1 + x)
constexpr std::int32_t tanhOneFrom = 0x3f800000;   // 1
constexpr std::int32_t tanhBigFrom = 0x41b00000;   // 22: +-(1 - 1e-30)
constexpr std::int32_t infinityBits = 0x7f800000;

// expm1f's thresholds on the bits of |x|.
constexpr std::int32_t expm1TinyBelow = 0x33000000;    // 2^-25: x itself
constexpr std::int32_t expm1ReduceAbove = 0x3eb17218;  // 0.5 ln2
constexpr std::int32_t expm1NearOneBelow = 0x3F851592; // 1.5 ln2: k = +-1

#if defined(__aarch64__)
/** One register of lanes for NEON, every 64-bit ARM CPU's baseline. Its
    division is IEEE's, like SSE's; its conversion to integers saturates where
    SSE's gives 0x80000000, which no reached lane comes near. */
// clang-format off
struct Neon
{
    using F = float32x4_t;
    using I = int32x4_t;
    static constexpr int width = 4;

    static F load (const float* p) noexcept          { return vld1q_f32 (p); }
    static void store (float* p, F v) noexcept       { vst1q_f32 (p, v); }
    static F set (float v) noexcept                  { return vdupq_n_f32 (v); }
    static I seti (std::int32_t v) noexcept          { return vdupq_n_s32 (v); }
    static F add (F a, F b) noexcept                 { return vaddq_f32 (a, b); }
    static F sub (F a, F b) noexcept                 { return vsubq_f32 (a, b); }
    static F mul (F a, F b) noexcept                 { return vmulq_f32 (a, b); }
    static F div (F a, F b) noexcept                 { return vdivq_f32 (a, b); }
    static F xorBits (F a, F b) noexcept             { return fromBits (veorq_s32 (bits (a), bits (b))); }
    static I addi (I a, I b) noexcept                { return vaddq_s32 (a, b); }
    static I subi (I a, I b) noexcept                { return vsubq_s32 (a, b); }
    static I andi (I a, I b) noexcept                { return vandq_s32 (a, b); }
    static I ori (I a, I b) noexcept                 { return vorrq_s32 (a, b); }
    static I andNoti (I a, I b) noexcept             { return vbicq_s32 (b, a); }
    static I greater (I a, I b) noexcept             { return vreinterpretq_s32_u32 (vcgtq_s32 (a, b)); }
    static I equal (I a, I b) noexcept               { return vreinterpretq_s32_u32 (vceqq_s32 (a, b)); }
    template <int n> static I shiftLeft (I a) noexcept { return vshlq_n_s32 (a, n); }
    static I bits (F a) noexcept                     { return vreinterpretq_s32_f32 (a); }
    static F fromBits (I a) noexcept                 { return vreinterpretq_f32_s32 (a); }
    static I truncate (F a) noexcept                 { return vcvtq_s32_f32 (a); }
    static F toFloat (I a) noexcept                  { return vcvtq_f32_s32 (a); }
    static bool all (I mask) noexcept                { return vminvq_u32 (vreinterpretq_u32_s32 (mask)) == 0xffffffffu; }
    static bool none (I mask) noexcept               { return vmaxvq_u32 (vreinterpretq_u32_s32 (mask)) == 0; }
    static F select (I mask, F a, F b) noexcept      { return vbslq_f32 (vreinterpretq_u32_s32 (mask), a, b); }
    static I selecti (I mask, I a, I b) noexcept     { return vbslq_s32 (vreinterpretq_u32_s32 (mask), a, b); }
};
#elif defined (__wasm__)
/** The SSE2 path's four lanes in WebAssembly's own SIMD, which is IEEE's
    arithmetic like SSE's without flush-to-zero (the chain flushes its input;
    the tests compare every edge with x86-64's). Written with WebAssembly's
    operations, since the SSE2 header's conversion to integers and mask test
    are emulated a lane at a time. Its conversion saturates where SSE's gives
    0x80000000, which no reached lane comes near. */
struct Sse2
{
    using F = v128_t;
    using I = v128_t;
    static constexpr int width = 4;

    static F load (const float* p) noexcept          { return wasm_v128_load (p); }
    static void store (float* p, F v) noexcept       { wasm_v128_store (p, v); }
    static F set (float v) noexcept                  { return wasm_f32x4_splat (v); }
    static I seti (std::int32_t v) noexcept          { return wasm_i32x4_splat (v); }
    static F add (F a, F b) noexcept                 { return wasm_f32x4_add (a, b); }
    static F sub (F a, F b) noexcept                 { return wasm_f32x4_sub (a, b); }
    static F mul (F a, F b) noexcept                 { return wasm_f32x4_mul (a, b); }
    static F div (F a, F b) noexcept                 { return wasm_f32x4_div (a, b); }
    static F xorBits (F a, F b) noexcept             { return wasm_v128_xor (a, b); }
    static I addi (I a, I b) noexcept                { return wasm_i32x4_add (a, b); }
    static I subi (I a, I b) noexcept                { return wasm_i32x4_sub (a, b); }
    static I andi (I a, I b) noexcept                { return wasm_v128_and (a, b); }
    static I ori (I a, I b) noexcept                 { return wasm_v128_or (a, b); }
    static I andNoti (I a, I b) noexcept             { return wasm_v128_andnot (b, a); }
    static I greater (I a, I b) noexcept             { return wasm_i32x4_gt (a, b); }
    static I equal (I a, I b) noexcept               { return wasm_i32x4_eq (a, b); }
    template <int n> static I shiftLeft (I a) noexcept { return wasm_i32x4_shl (a, n); }
    static I bits (F a) noexcept                     { return a; }
    static F fromBits (I a) noexcept                 { return a; }
    static I truncate (F a) noexcept                 { return wasm_i32x4_trunc_sat_f32x4 (a); }
    static F toFloat (I a) noexcept                  { return wasm_f32x4_convert_i32x4 (a); }
    static bool all (I mask) noexcept                { return wasm_i32x4_all_true (mask); }
    static bool none (I mask) noexcept               { return ! wasm_v128_any_true (mask); }
    static F select (I mask, F a, F b) noexcept      { return wasm_v128_bitselect (a, b, mask); }
    static I selecti (I mask, I a, I b) noexcept     { return wasm_v128_bitselect (a, b, mask); }
};
#else
/** One register of lanes for the SSE2 baseline. */
struct Sse2
{
    using F = __m128;
    using I = __m128i;
    static constexpr int width = 4;

    static F load (const float* p) noexcept          { return _mm_loadu_ps (p); }
    static void store (float* p, F v) noexcept       { _mm_storeu_ps (p, v); }
    static F set (float v) noexcept                  { return _mm_set1_ps (v); }
    static I seti (std::int32_t v) noexcept          { return _mm_set1_epi32 (v); }
    static F add (F a, F b) noexcept                 { return _mm_add_ps (a, b); }
    static F sub (F a, F b) noexcept                 { return _mm_sub_ps (a, b); }
    static F mul (F a, F b) noexcept                 { return _mm_mul_ps (a, b); }
    static F div (F a, F b) noexcept                 { return _mm_div_ps (a, b); }
    static F xorBits (F a, F b) noexcept             { return _mm_xor_ps (a, b); }
    static I addi (I a, I b) noexcept                { return _mm_add_epi32 (a, b); }
    static I subi (I a, I b) noexcept                { return _mm_sub_epi32 (a, b); }
    static I andi (I a, I b) noexcept                { return _mm_and_si128 (a, b); }
    static I ori (I a, I b) noexcept                 { return _mm_or_si128 (a, b); }
    static I andNoti (I a, I b) noexcept             { return _mm_andnot_si128 (a, b); }
    static I greater (I a, I b) noexcept             { return _mm_cmpgt_epi32 (a, b); }
    static I equal (I a, I b) noexcept               { return _mm_cmpeq_epi32 (a, b); }
    template <int n> static I shiftLeft (I a) noexcept { return _mm_slli_epi32 (a, n); }
    static I bits (F a) noexcept                     { return _mm_castps_si128 (a); }
    static F fromBits (I a) noexcept                 { return _mm_castsi128_ps (a); }
    static I truncate (F a) noexcept                 { return _mm_cvttps_epi32 (a); }
    static F toFloat (I a) noexcept                  { return _mm_cvtepi32_ps (a); }
    static bool all (I mask) noexcept                { return _mm_movemask_epi8 (mask) == 0xffff; }
    static bool none (I mask) noexcept               { return _mm_movemask_epi8 (mask) == 0; }

    /** Lanes of a where the mask is set, of b elsewhere. */
    static F select (I mask, F a, F b) noexcept
    {
        const auto m = _mm_castsi128_ps (mask);
        return _mm_or_ps (_mm_and_ps (m, a), _mm_andnot_ps (m, b));
    }

    static I selecti (I mask, I a, I b) noexcept
    {
        return _mm_or_si128 (_mm_and_si128 (mask, a), _mm_andnot_si128 (mask, b));
    }
};
// clang-format on
#endif

template <typename V>
inline typename V::F constant (std::uint32_t bitPattern) noexcept
{
    return V::fromBits (V::seti ((std::int32_t) bitPattern));
}

/** a >= b on the bits of non-negative floats, as the scalar code compares them. */
template <typename V>
inline typename V::I atLeast (typename V::I a, std::int32_t b) noexcept
{
    return V::greater (a, V::seti (b - 1));
}

template <typename V>
inline typename V::I below (typename V::I a, std::int32_t b) noexcept
{
    return V::greater (V::seti (b), a);
}

/** Adds k to the exponent of y, on its bits. */
template <typename V>
inline typename V::F scaleByPowerOfTwo (typename V::F y, typename V::I k) noexcept
{
    return V::fromBits (V::addi (V::bits (y), V::template shiftLeft<23> (k)));
}

/** expm1f for arguments whose |x| is at least 2^-25 and below 2 (negative)
    or 44 (positive): the range tanhf reaches. Lanes outside it must hold a
    harmless value such as 1. */
template <typename V>
inline typename V::F expm1Reached (typename V::F x) noexcept
{
    using F = typename V::F;
    using I = typename V::I;

    const F one = V::set (1.0f);
    const F half = V::set (0.5f);
    const F ln2Hi = constant<V> (ln2HiBits);
    const F ln2Lo = constant<V> (ln2LoBits);

    // Argument reduction: x = k ln2 + hi - lo, with c the error of hi - lo.
    const I hx = V::bits (x);
    const I negative = V::greater (V::seti (0), hx);
    const I absBits = V::andi (hx, V::seti (0x7fffffff));
    const I reduced = V::greater (absBits, V::seti (expm1ReduceAbove));
    const I nearOne = below<V> (absBits, expm1NearOneBelow);

    const F roundingHalf = V::select (negative, V::set (-0.5f), half);
    const I kNearest = V::truncate (V::add (V::mul (constant<V> (invLn2Bits), x), roundingHalf));
    const I kNearOne = V::selecti (negative, V::seti (-1), V::seti (1));
    const I k = V::andi (reduced, V::selecti (nearOne, kNearOne, kNearest));

    // With k = 0 or +-1 these are the scalar code's own special forms:
    // x - 0 ln2Hi is x, and +-1 ln2Hi and +-1 ln2Lo are exact.
    const F t = V::toFloat (k);
    const F hi = V::sub (x, V::mul (t, ln2Hi));
    const F lo = V::mul (t, ln2Lo);
    const F r = V::sub (hi, lo);
    const F c = V::sub (V::sub (hi, r), lo);

    // The primary range.
    const F hfx = V::mul (half, r);
    const F hxs = V::mul (r, hfx);
    F poly = V::add (constant<V> (q4Bits), V::mul (hxs, constant<V> (q5Bits)));
    poly = V::add (constant<V> (q3Bits), V::mul (hxs, poly));
    poly = V::add (constant<V> (q2Bits), V::mul (hxs, poly));
    poly = V::add (constant<V> (q1Bits), V::mul (hxs, poly));
    const F r1 = V::add (one, V::mul (hxs, poly));
    const F t3 = V::sub (V::set (3.0f), V::mul (r1, hfx));
    const F e0 = V::mul (hxs, V::div (V::sub (r1, t3), V::sub (V::set (6.0f), V::mul (r, t3))));

    // k = 0: nothing to put back.
    const F atZero = V::sub (r, V::sub (V::mul (r, e0), hxs));

    F e = V::sub (V::mul (r, V::sub (e0, c)), c);
    e = V::sub (e, hxs);

    // k = -1.
    const F atMinusOne = V::sub (V::mul (half, V::sub (r, e)), half);

    const I kIsZero = V::equal (k, V::seti (0));
    const I kIsMinusOne = V::equal (k, V::seti (-1));
    const I kIsFar = V::ori (V::greater (V::seti (-1), k), V::greater (k, V::seti (56)));
    const I kBelow23 = V::greater (V::seti (23), k);

    // 2 <= k < 23, with t = 1 - 2^-k, which is exact in float.
    const F twoToMinusK = V::fromBits (V::template shiftLeft<23> (V::subi (V::seti (0x7f), k)));
    F result = scaleByPowerOfTwo<V> (V::sub (V::sub (one, twoToMinusK), V::sub (e, r)), k);

    // 23 <= k <= 56. A branch no lane takes is left out, which changes no
    // lane's bits.
    if (! V::all (kBelow23))
        result = V::select (kBelow23, result, scaleByPowerOfTwo<V> (V::add (V::sub (r, V::add (e, twoToMinusK)), one), k));

    // k <= -2 or k > 56.
    if (! V::none (kIsFar))
        result = V::select (kIsFar, V::sub (scaleByPowerOfTwo<V> (V::sub (one, V::sub (e, r)), k), one), result);

    result = V::select (kIsMinusOne, atMinusOne, result);
    return V::select (kIsZero, atZero, result);
}

/** tanhf of one register of lanes. */
template <typename V>
inline typename V::F tanhLanes (typename V::F x) noexcept
{
    using F = typename V::F;
    using I = typename V::I;

    const F one = V::set (1.0f);
    const F two = V::set (2.0f);

    const I jx = V::bits (x);
    const I ix = V::andi (jx, V::seti (0x7fffffff));
    const F signBit = V::fromBits (V::andNoti (V::seti (0x7fffffff), jx));

    // +-0 and |x| < 2^-55: x (1 + x), which for +-0 is x itself. Silence
    // takes only this, and so takes no longer than the C library does.
    const F small = V::mul (x, V::add (one, x));
    const I isSmall = below<V> (ix, tanhTinyBelow);

    if (V::all (isSmall))
        return small;

    const I isSpecial = atLeast<V> (ix, infinityBits);
    const I isBig = atLeast<V> (ix, tanhBigFrom);
    const I atLeastOne = atLeast<V> (ix, tanhOneFrom);
    const I usesExpm1 = V::andNoti (isBig, V::andNoti (isSmall, V::seti (-1)));

    // expm1f of 2|x| from 1 on, of -2|x| below it; other lanes get 1 so that
    // none of them turns subnormal and slows the others down.
    const F absX = V::fromBits (ix);
    const F argument = V::select (atLeastOne, V::mul (two, absX), V::mul (V::set (-2.0f), absX));
    const I argumentAbs = V::andi (V::bits (argument), V::seti (0x7fffffff));
    const I polynomial = V::andNoti (below<V> (argumentAbs, expm1TinyBelow), usesExpm1);
    const F expm1 = expm1Reached<V> (V::select (polynomial, argument, one));
    const F t = V::select (polynomial, expm1, V::select (usesExpm1, argument, one));

    // From 1 on, and below it; only the divisions some lane needs.
    const F tPlusTwo = V::add (t, two);
    F z = V::none (atLeastOne) ? V::div (V::xorBits (t, V::set (-0.0f)), tPlusTwo)
                               : V::sub (one, V::div (two, tPlusTwo));

    if (! V::none (atLeastOne) && ! V::all (atLeastOne))
        z = V::select (atLeastOne, z, V::div (V::xorBits (t, V::set (-0.0f)), tPlusTwo));

    z = V::select (isBig, V::sub (one, V::set (1.0e-30f)), z);
    z = V::xorBits (z, signBit);
    const F result = V::select (isSmall, small, z);

    if (V::none (isSpecial))
        return result;

    // Inf and NaN: 1/x + 1, or 1/x - 1 for a negative sign bit.
    const F special = V::fromBits (V::selecti (isSpecial, jx, V::bits (one)));
    const F reciprocal = V::div (one, special);
    const F atSpecial = V::select (V::greater (V::seti (0), jx), V::sub (reciprocal, one), V::add (reciprocal, one));

    return V::select (isSpecial, atSpecial, result);
}

/** tanhf over a block, a register at a time; the tail is padded with zeros. */
template <typename V>
inline void tanhBlockWith (float* values, int n) noexcept
{
    int i = 0;

    for (; i + V::width <= n; i += V::width)
        V::store (values + i, tanhLanes<V> (V::load (values + i)));

    if (i < n)
    {
        float tail[V::width] = {};
        std::memcpy (tail, values + i, sizeof (float) * (size_t) (n - i));
        V::store (tail, tanhLanes<V> (V::load (tail)));
        std::memcpy (values + i, tail, sizeof (float) * (size_t) (n - i));
    }
}
} // namespace fdlibm
} // namespace
} // namespace corvantis
