/*
 * Runs a stereo buffer in place through input gain, three peak filters per channel, a tanh shaper,
 * width, output gain and a dry/wet mix. prepare must come first, as it sizes the dry copy and
 * gives the filters their coefficient objects. process derives its coefficients and gains from the
 * settings on each call, while filter state carries over between blocks.
 */
#include "PeerChain.h"

void PeerChain::prepare (double sampleRate, int maximumBlockSize)
{
    rate = sampleRate;
    const juce::dsp::ProcessSpec stereo { sampleRate, (juce::uint32) maximumBlockSize, 2 };
    const juce::dsp::ProcessSpec mono { sampleRate, (juce::uint32) maximumBlockSize, 1 };

    inputGain.prepare (stereo);
    outputGain.prepare (stereo);
    shaper.prepare (stereo);

    for (auto& channel : filters)
        for (auto& filter : channel)
        {
            // These six values make a second-order filter that passes its input unchanged. Later
            // peak coefficients have the same order, so assigning them does not reset the filter's
            // state.
            filter.coefficients = new juce::dsp::IIR::Coefficients<float> (1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
            filter.prepare (mono);
        }

    dry.setSize (2, maximumBlockSize);
}

void PeerChain::process (juce::AudioBuffer<float>& buffer, const Settings& s)
{
    const int n = buffer.getNumSamples();

    const float gains[3] = { s.low, s.mid, s.high };
    const float frequencies[3] = { 100.0f, 1000.0f, 8000.0f };
    const float qs[3] = { 0.8f, 0.9f, 0.8f };

    for (int band = 0; band < 3; ++band)
    {
        auto coefficients = juce::dsp::IIR::Coefficients<float>::makePeakFilter (
            rate, frequencies[band], qs[band], juce::Decibels::decibelsToGain (gains[band]));

        // Copies the values into the existing object, so both channels share a curve but keep
        // separate histories.
        for (auto& channel : filters)
            *channel[band].coefficients = *coefficients;
    }

    const float k = s.drive * 0.06f + 1.0f;
    // Scales the curve so that an input of 1 gives 1. Drive 6 gives k = 1.36 and a normaliser of
    // about 1.141, so 0.5 becomes about 0.675.
    const float normaliser = 1.0f / std::tanh (k);
    shaper.functionToUse = [k, normaliser] (float x) { return std::tanh (k * x) * normaliser; };

    inputGain.setGainDecibels (s.input);
    outputGain.setGainDecibels (s.output);

    // The dry signal is taken before the input gain. n must fit the size set in prepare.
    for (int ch = 0; ch < 2; ++ch)
        dry.copyFrom (ch, 0, buffer, ch, 0, n);

    juce::dsp::AudioBlock<float> block (buffer.getArrayOfWritePointers(), 2, (size_t) n);
    juce::dsp::ProcessContextReplacing<float> context (block);

    inputGain.process (context);

    for (size_t ch = 0; ch < 2; ++ch)
    {
        auto channelBlock = block.getSingleChannelBlock (ch);
        juce::dsp::ProcessContextReplacing<float> channelContext (channelBlock);

        for (auto& filter : filters[ch])
            filter.process (channelContext);
    }

    shaper.process (context);

    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);
    const float width = s.width * 0.01f;

    for (int i = 0; i < n; ++i)
    {
        const float mid = (left[i] + right[i]) * 0.5f;
        // Width scales only the difference: left 0.8 and right 0.2 at width 50 become 0.65 and
        // 0.35.
        const float side = (left[i] - right[i]) * 0.5f * width;
        left[i] = mid + side;
        right[i] = mid - side;
    }

    outputGain.process (context);

    const float mix = s.mix * 0.01f;

    for (int ch = 0; ch < 2; ++ch)
    {
        auto* wet = buffer.getWritePointer (ch);
        const auto* dryData = dry.getReadPointer (ch);

        // The clamp applies at any mix, even fully dry.
        for (int i = 0; i < n; ++i)
            wet[i] = juce::jlimit (-1.0f, 1.0f, dryData[i] + (wet[i] - dryData[i]) * mix);
    }
}
