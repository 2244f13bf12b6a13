#include "FilterBands.h"
#include "CpuFeatures.h"
#include "PathChoice.h"
#include "SameBits.h"
#include <algorithm>

#if defined(__SSE2__) || defined(_M_X64)
 #define CORVANTIS_SKEWED_FILTERS 1
 #include <emmintrin.h>
 #if CORVANTIS_SOFTWARE_FLUSH
  #include <wasm_simd128.h>
 #endif
#else
 #define CORVANTIS_SKEWED_FILTERS 0
#endif

namespace corvantis
{

namespace
{
inline float limitForFilters (float x) noexcept
{
    constexpr float limit = detail::filterInputLimit;
    return x > limit ? limit : (x < -limit ? -limit : x);
}

/* The plain path: for each frame the low, mid and high sections one after
   another, left and right side by side. Each band waits on the one before it
   at the same sample. Where the flush is in software, each of its operations
   flushes. */
// clang-format off
#if CORVANTIS_SKEWED_FILTERS && ! CORVANTIS_SOFTWARE_FLUSH
struct Lanes { __m128 v; };

inline Lanes pair (float left, float right) noexcept { return { _mm_setr_ps (left, right, 0.0f, 0.0f) }; }
inline Lanes operator+ (Lanes a, Lanes b) noexcept   { return { _mm_add_ps (a.v, b.v) }; }
inline Lanes operator- (Lanes a, Lanes b) noexcept   { return { _mm_sub_ps (a.v, b.v) }; }
inline Lanes operator* (Lanes a, Lanes b) noexcept   { return { _mm_mul_ps (a.v, b.v) }; }
inline float leftOf (Lanes a) noexcept               { return _mm_cvtss_f32 (a.v); }
inline float rightOf (Lanes a) noexcept              { return _mm_cvtss_f32 (_mm_shuffle_ps (a.v, a.v, 1)); }
#else
struct Lanes { float l, r; };

inline Lanes pair (float left, float right) noexcept { return { left, right }; }
inline Lanes operator+ (Lanes a, Lanes b) noexcept   { return { add (a.l, b.l), add (a.r, b.r) }; }
inline Lanes operator- (Lanes a, Lanes b) noexcept   { return { subtract (a.l, b.l), subtract (a.r, b.r) }; }
inline Lanes operator* (Lanes a, Lanes b) noexcept   { return { multiply (a.l, b.l), multiply (a.r, b.r) }; }
inline float leftOf (Lanes v) noexcept               { return v.l; }
inline float rightOf (Lanes v) noexcept              { return v.r; }
#endif
// clang-format on

/** One band of both channels, with its memory held in registers for a chunk. */
struct StereoSection
{
    Lanes b0, b1, b2, a1, a2, x1, x2, y1, y2;

    StereoSection (const BiquadSection& l, const BiquadSection& r) noexcept
        : b0 (pair (l.b0, r.b0)), b1 (pair (l.b1, r.b1)), b2 (pair (l.b2, r.b2)),
          a1 (pair (l.a1, r.a1)), a2 (pair (l.a2, r.a2)),
          x1 (pair (l.x1, r.x1)), x2 (pair (l.x2, r.x2)), y1 (pair (l.y1, r.y1)), y2 (pair (l.y2, r.y2))
    {
    }

    inline Lanes processSample (Lanes x) noexcept
    {
        const Lanes y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    void storeMemory (BiquadSection& l, BiquadSection& r) const noexcept
    {
        l.x1 = leftOf (x1);
        r.x1 = rightOf (x1);
        l.x2 = leftOf (x2);
        r.x2 = rightOf (x2);
        l.y1 = leftOf (y1);
        r.y1 = rightOf (y1);
        l.y2 = leftOf (y2);
        r.y2 = rightOf (y2);
    }
};

void filterPerSample (const float* left, const float* right, int n, EqualiserBank& bank, float inputGain,
                      float* wetL, float* wetR) noexcept
{
    StereoSection low (bank[0][0], bank[1][0]);
    StereoSection mid (bank[0][1], bank[1][1]);
    StereoSection high (bank[0][2], bank[1][2]);
    const Lanes gain = pair (inputGain, inputGain);

    for (int i = 0; i < n; ++i)
    {
        Lanes wet = pair (limitForFilters (left[i]), limitForFilters (right[i])) * gain;
        wet = low.processSample (wet);
        wet = mid.processSample (wet);
        wet = high.processSample (wet);
        wetL[i] = leftOf (wet);
        wetR[i] = rightOf (wet);
    }

    low.storeMemory (bank[0][0], bank[1][0]);
    mid.storeMemory (bank[0][1], bank[1][1]);
    high.storeMemory (bank[0][2], bank[1][2]);
}

using FilterFunction = void (*) (const float*, const float*, int, EqualiserBank&, float, float*, float*) noexcept;

#if CORVANTIS_SKEWED_FILTERS
/* The skewed paths. A band's own feedback (a1 * y1, then two subtractions) is
   the only wait a sample must have; the hand-over from one band to the next
   need not be. So the three bands run at once, each lane with its own band
   and channel, skewed by two samples: at frame t the low band filters sample
   t, the mid band sample t - 2 and the high band sample t - 4. The mid band's
   input is then the low band's output of two frames back, which is the low
   lanes' y2, and the high band's the mid lanes' y2: the hand-over costs a
   shuffle, off the feedback path. Every lane does exactly the operations of
   BiquadSection::processSample, in the same order.

   The chunk's first frames and its last are filtered band by band with
   BiquadSection, so that each band sees each sample once: before the loop
   the low band runs four samples ahead and the mid band two, and after it
   the mid band catches up on the low band's last two outputs (its y1 and y2)
   and the high band on the mid band's last four. */
using detail::skewedLead;
constexpr int minimumSkewedFrames = 8;

void runAheadOfTheLoop (const float* left, const float* right, EqualiserBank& bank, float inputGain) noexcept
{
    for (int channel = 0; channel < numEqChannels; ++channel)
    {
        const float* input = channel == 0 ? left : right;
        auto& sections = bank[(size_t) channel];
        float low[skewedLead];

        for (int i = 0; i < skewedLead; ++i)
            low[i] = sections[0].processSample (limitForFilters (input[i]) * inputGain);

        sections[1].processSample (low[0]);
        sections[1].processSample (low[1]);
    }
}

void catchUpAfterTheLoop (int n, EqualiserBank& bank, float* wetL, float* wetR) noexcept
{
    for (int channel = 0; channel < numEqChannels; ++channel)
    {
        auto& sections = bank[(size_t) channel];
        float* wet = channel == 0 ? wetL : wetR;

        const float lowLast[2] { sections[0].y2, sections[0].y1 };
        float mid[skewedLead] { sections[1].y2, sections[1].y1, 0.0f, 0.0f };
        mid[2] = sections[1].processSample (lowLast[0]);
        mid[3] = sections[1].processSample (lowLast[1]);

        for (int i = 0; i < skewedLead; ++i)
            wet[n - skewedLead + i] = sections[2].processSample (mid[i]);
    }
}

/** Four lanes of one field of the bank's sections, in the order given. */
inline __m128 lanesOf (const EqualiserBank& bank, float BiquadSection::*field, int band0, int band1) noexcept
{
    return _mm_setr_ps (bank[0][(size_t) band0].*field, bank[1][(size_t) band0].*field,
                        bank[0][(size_t) band1].*field, bank[1][(size_t) band1].*field);
}

inline void storeLanes (EqualiserBank& bank, float BiquadSection::*field, int band0, int band1, __m128 v) noexcept
{
    float lanes[4];
    _mm_storeu_ps (lanes, v);
    bank[0][(size_t) band0].*field = lanes[0];
    bank[1][(size_t) band0].*field = lanes[1];
    bank[0][(size_t) band1].*field = lanes[2];
    bank[1][(size_t) band1].*field = lanes[3];
}

/** Watches nothing: the loop as the processor runs it where the hardware flushes. */
struct Unwatched
{
    void operator() (__m128) noexcept {}
};

/* SSE2: register a holds the low band (lanes 0 and 1: left and right) and the
   mid band (lanes 2 and 3), register b the high band, twice. Every value a
   product takes, the input and each band's memory and output, is shown to
   watch. */
template <typename Watch>
void skewedLoopSse2With (const float* left, const float* right, int n, EqualiserBank& bank, float inputGain,
                         float* wetL, float* wetR, Watch& watch) noexcept
{
    const __m128 b0a = lanesOf (bank, &BiquadSection::b0, 0, 1), b0b = lanesOf (bank, &BiquadSection::b0, 2, 2);
    const __m128 b1a = lanesOf (bank, &BiquadSection::b1, 0, 1), b1b = lanesOf (bank, &BiquadSection::b1, 2, 2);
    const __m128 b2a = lanesOf (bank, &BiquadSection::b2, 0, 1), b2b = lanesOf (bank, &BiquadSection::b2, 2, 2);
    const __m128 a1a = lanesOf (bank, &BiquadSection::a1, 0, 1), a1b = lanesOf (bank, &BiquadSection::a1, 2, 2);
    const __m128 a2a = lanesOf (bank, &BiquadSection::a2, 0, 1), a2b = lanesOf (bank, &BiquadSection::a2, 2, 2);
    __m128 x1a = lanesOf (bank, &BiquadSection::x1, 0, 1), x1b = lanesOf (bank, &BiquadSection::x1, 2, 2);
    __m128 x2a = lanesOf (bank, &BiquadSection::x2, 0, 1), x2b = lanesOf (bank, &BiquadSection::x2, 2, 2);
    __m128 y1a = lanesOf (bank, &BiquadSection::y1, 0, 1), y1b = lanesOf (bank, &BiquadSection::y1, 2, 2);
    __m128 y2a = lanesOf (bank, &BiquadSection::y2, 0, 1), y2b = lanesOf (bank, &BiquadSection::y2, 2, 2);

    for (const auto memory : { x1a, x1b, x2a, x2b, y1a, y1b, y2a, y2b })
        watch (memory);

    const __m128 gain = _mm_set1_ps (inputGain);
    const __m128 upper = _mm_set1_ps (detail::filterInputLimit), lower = _mm_set1_ps (-detail::filterInputLimit);

    for (int t = skewedLead; t < n; ++t)
    {
        // min and max return their second operand for a NaN: it passes, as in limitForFilters.
        __m128 in = _mm_unpacklo_ps (_mm_load_ss (left + t), _mm_load_ss (right + t));
        in = _mm_mul_ps (_mm_max_ps (lower, _mm_min_ps (upper, in)), gain);
        watch (in);

        const __m128 xa = _mm_shuffle_ps (in, y2a, _MM_SHUFFLE (1, 0, 1, 0));
        const __m128 xb = _mm_movehl_ps (y2a, y2a);

        const __m128 ya = _mm_sub_ps (_mm_sub_ps (_mm_add_ps (_mm_add_ps (_mm_mul_ps (b0a, xa), _mm_mul_ps (b1a, x1a)),
                                                              _mm_mul_ps (b2a, x2a)),
                                                  _mm_mul_ps (a1a, y1a)),
                                      _mm_mul_ps (a2a, y2a));
        const __m128 yb = _mm_sub_ps (_mm_sub_ps (_mm_add_ps (_mm_add_ps (_mm_mul_ps (b0b, xb), _mm_mul_ps (b1b, x1b)),
                                                              _mm_mul_ps (b2b, x2b)),
                                                  _mm_mul_ps (a1b, y1b)),
                                      _mm_mul_ps (a2b, y2b));
        x2a = x1a;
        x1a = xa;
        y2a = y1a;
        y1a = ya;
        x2b = x1b;
        x1b = xb;
        y2b = y1b;
        y1b = yb;
        watch (ya);
        watch (yb);

        _mm_store_ss (wetL + t - skewedLead, yb);
        _mm_store_ss (wetR + t - skewedLead, _mm_shuffle_ps (yb, yb, 1));
    }

    storeLanes (bank, &BiquadSection::x1, 0, 1, x1a);
    storeLanes (bank, &BiquadSection::x1, 2, 2, x1b);
    storeLanes (bank, &BiquadSection::x2, 0, 1, x2a);
    storeLanes (bank, &BiquadSection::x2, 2, 2, x2b);
    storeLanes (bank, &BiquadSection::y1, 0, 1, y1a);
    storeLanes (bank, &BiquadSection::y1, 2, 2, y1b);
    storeLanes (bank, &BiquadSection::y2, 0, 1, y2a);
    storeLanes (bank, &BiquadSection::y2, 2, 2, y2b);
}

 #if ! CORVANTIS_SOFTWARE_FLUSH
void skewedLoopSse2 (const float* left, const float* right, int n, EqualiserBank& bank, float inputGain,
                     float* wetL, float* wetR) noexcept
{
    Unwatched unwatched;
    skewedLoopSse2With (left, right, n, bank, inputGain, wetL, wetR, unwatched);
}
 #endif

template <FilterFunction loop>
void filterSkewed (const float* left, const float* right, int n, EqualiserBank& bank, float inputGain,
                   float* wetL, float* wetR) noexcept
{
    if (n < minimumSkewedFrames)
    {
        filterPerSample (left, right, n, bank, inputGain, wetL, wetR);
        return;
    }

    runAheadOfTheLoop (left, right, bank, inputGain);
    loop (left, right, n, bank, inputGain, wetL, wetR);
    catchUpAfterTheLoop (n, bank, wetL, wetR);
}

 #if CORVANTIS_SOFTWARE_FLUSH
/* WebAssembly, where the flush is in software: the loop's plain IEEE
   arithmetic gives x86's bits wherever no sum or product comes near FLT_MIN,
   and the loop watches for that. If every value a product takes (v) is zero
   or at least 2^-101 / c, with c the smallest nonzero coefficient, every
   product is zero or at least 2^-102 (after rounding), so a multiple of
   2^-125; then so is every sum, which is therefore zero or at least 2^-125,
   above FLT_MIN. Where a value was smaller, the chunk runs again on the
   per-sample path, whose every operation flushes. */
struct SmallestMagnitude
{
    // Each lane's smallest nonzero magnitude, by its bits less one, unsigned:
    // a zero becomes the largest and never counts.
    v128_t lessOne = wasm_i32x4_splat (-1);

    void operator() (__m128 v) noexcept
    {
        const v128_t magnitude = wasm_v128_and ((v128_t) v, wasm_i32x4_splat (0x7fffffff));
        lessOne = wasm_u32x4_min (lessOne, wasm_i32x4_sub (magnitude, wasm_i32x4_splat (1)));
    }

    /** The smallest nonzero magnitude seen, or infinity if none was. NaN counts as large. */
    float value() const noexcept
    {
        std::uint32_t lanes[4];
        std::memcpy (lanes, &lessOne, sizeof (lanes));
        const auto smallest = std::min (std::min (lanes[0], lanes[1]), std::min (lanes[2], lanes[3]));
        return smallest == 0xffffffffu ? INFINITY : fromBits (smallest + 1);
    }

    static float fromBits (std::uint32_t bits) noexcept
    {
        float f;
        std::memcpy (&f, &bits, sizeof (f));
        return f;
    }
};

/** The magnitude from which every nonzero value a product takes is safe, as above. */
double smallestSafeValue (const EqualiserBank& bank) noexcept
{
    double smallestCoefficient = 1.0;

    for (const auto& channel : bank)
        for (const auto& s : channel)
            for (const auto c : { s.b0, s.b1, s.b2, s.a1, s.a2 })
                if (c != 0.0f)
                    smallestCoefficient = std::min (smallestCoefficient, (double) std::fabs (c));

    return std::ldexp (1.0, -101) / smallestCoefficient;
}

void filterWatched (const float* left, const float* right, int n, EqualiserBank& bank, float inputGain,
                    float* wetL, float* wetR) noexcept
{
    if (n < minimumSkewedFrames)
    {
        filterPerSample (left, right, n, bank, inputGain, wetL, wetR);
        return;
    }

    const EqualiserBank before = bank;
    SmallestMagnitude smallest;
    runAheadOfTheLoop (left, right, bank, inputGain);
    skewedLoopSse2With (left, right, n, bank, inputGain, wetL, wetR, smallest);
    catchUpAfterTheLoop (n, bank, wetL, wetR);

    if ((double) smallest.value() < smallestSafeValue (before))
    {
        bank = before;
        filterPerSample (left, right, n, bank, inputGain, wetL, wetR);
    }
}

constexpr FilterFunction sse2Path = filterWatched;
FilterFunction avxIfTheCpuHasIt() noexcept { return nullptr; }
 #else
constexpr FilterFunction sse2Path = filterSkewed<skewedLoopSse2>;

FilterFunction avxIfTheCpuHasIt() noexcept
{
    return cpuHasAvx() ? filterSkewed<detail::skewedLoopAvx> : nullptr;
}
 #endif
#endif

FilterFunction functionFor (FilterPath path) noexcept
{
    switch (path)
    {
        case FilterPath::perSample: return filterPerSample;
#if CORVANTIS_SKEWED_FILTERS
        case FilterPath::sse2: return sse2Path;
        case FilterPath::avx: return avxIfTheCpuHasIt();
#else
        case FilterPath::sse2:
        case FilterPath::avx: return nullptr;
#endif
    }

    return nullptr;
}

#if CORVANTIS_SKEWED_FILTERS
CORVANTIS_CONSTANT_INITIALISED PathChoice<FilterPath, FilterFunction> choice { functionFor, FilterPath::sse2, sse2Path };

// AVX where the CPU has it, as the library loads.
[[maybe_unused]] const bool upgradedAtLoad = choice.set (FilterPath::avx);
#else
CORVANTIS_CONSTANT_INITIALISED PathChoice<FilterPath, FilterFunction> choice { functionFor, FilterPath::perSample, filterPerSample };
#endif
} // namespace

void filterBands (const float* left, const float* right, int numSamples, EqualiserBank& bank, float inputGain,
                  float* wetL, float* wetR) noexcept
{
    choice.function (left, right, numSamples, bank, inputGain, wetL, wetR);
}

FilterPath filterBandsPath() noexcept
{
    return choice.current();
}

bool setFilterBandsPath (FilterPath path) noexcept
{
    return choice.set (path);
}

} // namespace corvantis
