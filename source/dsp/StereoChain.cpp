#include "StereoChain.h"

#include <cmath>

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

void processStereoChain (float* left, float* right, int numSamples,
                         EqualiserBank& bank, const StereoChainSettings& s) noexcept
{
    auto& leftBands = bank[0];
    auto& rightBands = bank[1];

    for (int i = 0; i < numSamples; ++i)
    {
        const float dryL = left[i];
        const float dryR = right[i];

        float wetL = dryL * s.inputGain;
        float wetR = dryR * s.inputGain;

        wetL = leftBands[0].processSample (wetL);
        wetL = leftBands[1].processSample (wetL);
        wetL = leftBands[2].processSample (wetL);
        wetL = std::tanh (s.drive * wetL) * s.driveNormaliser;

        wetR = rightBands[0].processSample (wetR);
        wetR = rightBands[1].processSample (wetR);
        wetR = rightBands[2].processSample (wetR);
        wetR = std::tanh (s.drive * wetR) * s.driveNormaliser;

        const float mid = (wetL + wetR) * 0.5f;
        const float side = ((wetL - wetR) * 0.5f) * s.width;

        const float newL = (mid + side) * s.outputGain;
        const float newR = (mid - side) * s.outputGain;

        left[i] = clipToUnit ((newL - dryL) * s.mix + dryL);
        right[i] = clipToUnit ((newR - dryR) * s.mix + dryR);
    }
}

} // namespace corvantis
