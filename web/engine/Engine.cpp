#include "Engine.h"

#include "StereoChain.h"

#include <algorithm>
#include <cmath>
#include <new>

struct CorvantisEngine
{
    double sampleRate = 44100.0;
    float values[corvantisNumValues] {};
    corvantis::EqualiserBank bank;
    corvantis::EqualiserDesign lastDesign;
    float* left = nullptr;
    float* right = nullptr;
    int maxFrames = 0;

    std::array<float, corvantis::numEqBands> gains() const noexcept
    {
        return { values[corvantisLow], values[corvantisMid], values[corvantisHigh] };
    }

    corvantis::StereoChainSettings settings() const noexcept
    {
        return corvantis::makeStereoChainSettings (values[corvantisInput], values[corvantisOutput], values[corvantisMix],
                                                   values[corvantisWidth], values[corvantisDrive]);
    }
};

extern "C"
{
    CorvantisEngine* corvantis_engine_create (double sampleRate, const float* values, int maxFrames)
    {
        auto* engine = new (std::nothrow) CorvantisEngine;
        const auto frames = (size_t) std::max (1, maxFrames);

        if (engine == nullptr)
            return nullptr;

        engine->left = new (std::nothrow) float[frames] {};
        engine->right = new (std::nothrow) float[frames] {};

        if (engine->left == nullptr || engine->right == nullptr)
        {
            corvantis_engine_destroy (engine);
            return nullptr;
        }

        // As prepareToPlay does.
        engine->maxFrames = (int) frames;
        engine->sampleRate = sampleRate > 0.0 ? sampleRate : 44100.0;
        std::copy (values, values + corvantisNumValues, engine->values);
        corvantis::resetEqualiserBank (engine->bank);
        corvantis::updateEqualiserBank (engine->bank, engine->lastDesign, engine->sampleRate, engine->gains());
        return engine;
    }

    void corvantis_engine_destroy (CorvantisEngine* engine)
    {
        if (engine == nullptr)
            return;

        delete[] engine->left;
        delete[] engine->right;
        delete engine;
    }

    float* corvantis_engine_left (CorvantisEngine* engine) { return engine->left; }
    float* corvantis_engine_right (CorvantisEngine* engine) { return engine->right; }
    int corvantis_engine_max_frames (const CorvantisEngine* engine) { return engine->maxFrames; }

    void corvantis_engine_set_value (CorvantisEngine* engine, int index, float value)
    {
        if (index >= 0 && index < corvantisNumValues)
            engine->values[index] = value;
    }

    float corvantis_engine_value (const CorvantisEngine* engine, int index)
    {
        return index >= 0 && index < corvantisNumValues ? engine->values[index] : std::nanf ("");
    }

    void corvantis_engine_reset (CorvantisEngine* engine)
    {
        corvantis::resetEqualiserBank (engine->bank);
    }

    void corvantis_engine_process (CorvantisEngine* engine, int numFrames)
    {
        // As processBlock does: the design for the current values, then the chain.
        const int n = std::clamp (numFrames, 0, engine->maxFrames);
        corvantis::updateEqualiserBank (engine->bank, engine->lastDesign, engine->sampleRate, engine->gains());
        corvantis::processStereoChain (engine->left, engine->right, n, engine->bank, engine->settings());
    }

    void corvantis_engine_design (CorvantisEngine* engine, float* out)
    {
        corvantis::updateEqualiserBank (engine->bank, engine->lastDesign, engine->sampleRate, engine->gains());

        for (const auto& section : engine->bank[0])
            for (const auto coefficient : { section.b0, section.b1, section.b2, section.a1, section.a2 })
                *out++ = coefficient;

        const auto s = engine->settings();

        for (const auto value : { s.inputGain, s.outputGain, s.mix, s.width, s.drive, s.driveNormaliser })
            *out++ = value;
    }

    float corvantis_snap_value (float start, float end, float interval, float v)
    {
        // NormalisableRange's snapToLegalValue, convertTo0to1 and convertFrom0to1,
        // as RangedAudioParameter chains them when a value is set.
        const auto snap = [=] (float x) {
            if (interval > 0.0f)
                x = start + interval * std::floor ((x - start) / interval + 0.5f);

            return (x <= start || end <= start) ? start : (x >= end ? end : x);
        };
        const auto limit = [] (float p) { return p < 0.0f ? 0.0f : (1.0f < p ? 1.0f : p); };

        const float proportion = limit ((snap (v) - start) / (end - start));
        return snap (start + (end - start) * limit (proportion));
    }

} // extern "C"
