#include "StereoChain.h"

#include "BlockTanh.h"

#include <algorithm>
#include <cmath>

#if defined (__SSE2__) || defined (_M_X64)
 #include <emmintrin.h>
#endif

namespace corvantis
{

float decibelsToGain (float decibels) noexcept
{
    return decibels > -100.0f ? std::pow (10.0f, decibels * 0.05f) : 0.0f;
}

StereoChainSettings makeStereoChainSettings (float inputDb, float outputDb, float mixPercent,
                                             float widthPercent, float drivePercent) noexcept
{
    StereoChainSettings s;
    s.inputGain = decibelsToGain (inputDb);
    s.outputGain = decibelsToGain (outputDb);
    s.mix = mixPercent * 0.01f;
    s.width = widthPercent * 0.01f;
    s.drive = drivePercent * 0.06f + 1.0f;
    s.driveNormaliser = 1.0f / std::tanh (s.drive);
    return s;
}

namespace
{
/* The block runs in chunks of a fixed size, each in three passes over arrays
   on the stack: the filters (left and right in the two lanes of one SSE
   register), the saturation, and the width, gain, mix and clip. Separate
   passes let the processor overlap the recursive filter chain of one sample
   with the next, and let tanhf run a vector at a time. Every lane does
   exactly the operations of the scalar formula, in the same order, so the
   result is the same to the bit. */
constexpr int chunkSize = 64;

#if defined (__SSE2__) || defined (_M_X64)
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
inline Lanes operator+ (Lanes a, Lanes b) noexcept   { return { a.l + b.l, a.r + b.r }; }
inline Lanes operator- (Lanes a, Lanes b) noexcept   { return { a.l - b.l, a.r - b.r }; }
inline Lanes operator* (Lanes a, Lanes b) noexcept   { return { a.l * b.l, a.r * b.r }; }
inline float leftOf (Lanes v) noexcept               { return v.l; }
inline float rightOf (Lanes v) noexcept              { return v.r; }
#endif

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
        l.x1 = leftOf (x1);  r.x1 = rightOf (x1);
        l.x2 = leftOf (x2);  r.x2 = rightOf (x2);
        l.y1 = leftOf (y1);  r.y1 = rightOf (y1);
        l.y2 = leftOf (y2);  r.y2 = rightOf (y2);
    }
};

/* Input far beyond any signal is held to this on its way into the filters.
   Above it a filter can overflow to infinity, which its memory turns into a
   NaN on the next sample and keeps for good. Below it nothing changes; a NaN
   passes, as it does through the clip. */
constexpr float filterInputLimit = 1.0e30f;

inline float limitForFilters (float x) noexcept
{
    return x > filterInputLimit ? filterInputLimit : (x < -filterInputLimit ? -filterInputLimit : x);
}

void filterChunk (const float* left, const float* right, int n, EqualiserBank& bank, float inputGain,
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

void saturateChunk (float* wet, int n, float drive, float normaliser) noexcept
{
    for (int i = 0; i < n; ++i)
        wet[i] = drive * wet[i];

    tanhBlock (wet, n);

    for (int i = 0; i < n; ++i)
        wet[i] = wet[i] * normaliser;
}

void mixChunk (float* left, float* right, const float* wetL, const float* wetR, int n,
               const StereoChainSettings& s) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const float dryL = left[i];
        const float dryR = right[i];

        const float mid = (wetL[i] + wetR[i]) * 0.5f;
        const float side = ((wetL[i] - wetR[i]) * 0.5f) * s.width;

        const float newL = (mid + side) * s.outputGain;
        const float newR = (mid - side) * s.outputGain;

        left[i] = clipToUnit ((newL - dryL) * s.mix + dryL);
        right[i] = clipToUnit ((newR - dryR) * s.mix + dryR);
    }
}
} // namespace

void processStereoChain (float* left, float* right, int numSamples,
                         EqualiserBank& bank, const StereoChainSettings& s) noexcept
{
    float wetL[chunkSize];
    float wetR[chunkSize];

    for (int start = 0; start < numSamples; start += chunkSize)
    {
        const int n = std::min (chunkSize, numSamples - start);

        filterChunk (left + start, right + start, n, bank, s.inputGain, wetL, wetR);
        saturateChunk (wetL, n, s.drive, s.driveNormaliser);
        saturateChunk (wetR, n, s.drive, s.driveNormaliser);
        mixChunk (left + start, right + start, wetL, wetR, n, s);
    }
}

} // namespace corvantis
