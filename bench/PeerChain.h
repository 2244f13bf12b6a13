#pragma once

#include <juce_dsp/juce_dsp.h>

#include <functional>

/** The same effect as a JUCE developer would usually build it with juce::dsp:
    one IIR::Filter per band and channel, coefficients made by makePeakFilter
    every block, a WaveShaper with std::tanh, dsp::Gain, and width and mix by
    hand. It is the comparison point of the benchmark, not a reference: its
    arithmetic differs in order from the processor's.
*/
class PeerChain
{
public:
    struct Settings
    {
        float input = 0, low = 0, mid = 0, high = 0, drive = 6, width = 100, mix = 100, output = 0;
    };

    void prepare (double sampleRate, int maximumBlockSize);
    void process (juce::AudioBuffer<float>& buffer, const Settings& settings);

private:
    double rate = 44100.0;
    juce::dsp::Gain<float> inputGain, outputGain;
    juce::dsp::IIR::Filter<float> filters[2][3];
    juce::dsp::WaveShaper<float, std::function<float (float)>> shaper;
    juce::AudioBuffer<float> dry;
};
