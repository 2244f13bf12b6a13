#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "BiquadSection.h"

/** Corvantis' one audio processor: input gain, three-band peaking EQ, tanh
    saturation, mid/side width, output gain, dry/wet mix and a hard clip on a
    stereo pair, steered by eight parameters.
*/
class TesselAudioProcessor : public juce::AudioProcessor
{
public:
    TesselAudioProcessor();
    ~TesselAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;

    using AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** Loads a state blob as setStateInformation does, and says whether it was
        taken: false, with every value and the tree as they were, for bytes
        that are no state of this processor's.
    */
    bool loadState (const void* data, int sizeInBytes);

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** The eight parameters, in the order the editor lists them. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** The current plain value of a parameter, or the fallback when no parameter
        has that ID. Lock-free and allocation-free, so the audio thread may call it.
    */
    float getParameterValue (juce::StringRef parameterID, float fallback) const noexcept;

    /** Re-designs all six filter sections from the band gains and the current rate. */
    void updateFilters() noexcept;

    juce::AudioProcessorValueTreeState parameterState;

    /** The rate the filters are designed for; 44100 until a valid rate arrives. */
    double currentSampleRate = 44100.0;

    /** The equaliser, indexed [channel][band]. */
    corvantis::EqualiserBank filterSections {};

private:
    void processStereo (juce::AudioBuffer<float>& buffer) noexcept;

    /** The parameters' atomic values, looked up once: the IDs never change. */
    struct ParameterValues
    {
        std::atomic<float>* input;
        std::atomic<float>* low;
        std::atomic<float>* mid;
        std::atomic<float>* high;
        std::atomic<float>* drive;
        std::atomic<float>* width;
        std::atomic<float>* mix;
        std::atomic<float>* output;
    };

    ParameterValues values;
    corvantis::EqualiserDesign lastDesign;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TesselAudioProcessor)
};
