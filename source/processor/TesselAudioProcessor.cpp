/*
 * Connects the host's calls to the filter bank and the stereo chain. The constructor looks up the
 * parameters' atomics once, and the audio path then loads plain values from them instead of
 * searching the tree. prepareToPlay fixes the rate and resets the bank before playback; each
 * stereo block then refreshes the coefficients and is overwritten in place. The bank, its last
 * design and the rate persist between calls.
 */
#include "TesselAudioProcessor.h"
#include "Parameters.h"
#include "StereoChain.h"

// Members initialise in declaration order, and the header declares parameterState before values,
// so the tree exists when its atomics are looked up.
TesselAudioProcessor::TesselAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameterState (*this, nullptr, "PARAMETERS", createParameterLayout()),
      values { parameterState.getRawParameterValue (ParameterIDs::input),
               parameterState.getRawParameterValue (ParameterIDs::low),
               parameterState.getRawParameterValue (ParameterIDs::mid),
               parameterState.getRawParameterValue (ParameterIDs::high),
               parameterState.getRawParameterValue (ParameterIDs::drive),
               parameterState.getRawParameterValue (ParameterIDs::width),
               parameterState.getRawParameterValue (ParameterIDs::mix),
               parameterState.getRawParameterValue (ParameterIDs::output) }
{
}

TesselAudioProcessor::~TesselAudioProcessor() = default;

const juce::String TesselAudioProcessor::getName() const { return "Corvantis"; }

void TesselAudioProcessor::prepareToPlay (double sampleRate, int)
{
    // A zero, negative or NaN rate fails the comparison and becomes 44100. The rate is stored
    // first because updateFilters reads it.
    currentSampleRate = sampleRate > 0.0 ? sampleRate : 44100.0;
    corvantis::resetEqualiserBank (filterSections);
    updateFilters();
}

void TesselAudioProcessor::releaseResources() {}

void TesselAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    // Buffers with fewer than two channels are left as they came, since processStereo takes
    // pointers to channels 0 and 1.
    if (buffer.getNumChannels() < 2)
        return;

    // Runs before the samples, and even for a block of length zero, so a moved band gain reaches
    // the coefficients either way.
    updateFilters();
    processStereo (buffer);
}

void TesselAudioProcessor::updateFilters() noexcept
{
    const std::array<float, corvantis::numEqBands> gains { values.low->load(), values.mid->load(), values.high->load() };
    corvantis::updateEqualiserBank (filterSections, lastDesign, currentSampleRate, gains);
}

void TesselAudioProcessor::processStereo (juce::AudioBuffer<float>& buffer) noexcept
{
    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);

    // Each value is loaded once, so the settings hold for the whole block and a later move waits
    // for the next one.
    const auto settings = corvantis::makeStereoChainSettings (values.input->load(), values.output->load(),
                                                              values.mix->load(), values.width->load(),
                                                              values.drive->load());

    corvantis::processStereoChain (left, right, buffer.getNumSamples(), filterSections, settings);
}

double TesselAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool TesselAudioProcessor::acceptsMidi() const { return false; }
bool TesselAudioProcessor::producesMidi() const { return false; }

juce::AudioProcessorEditor* TesselAudioProcessor::createEditor() { return new juce::GenericAudioProcessorEditor (*this); }
bool TesselAudioProcessor::hasEditor() const { return true; }

int TesselAudioProcessor::getNumPrograms() { return 1; }
int TesselAudioProcessor::getCurrentProgram() { return 0; }
void TesselAudioProcessor::setCurrentProgram (int) {}
const juce::String TesselAudioProcessor::getProgramName (int) { return {}; }
void TesselAudioProcessor::changeProgramName (int, const juce::String&) {}

bool TesselAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.getMainInputChannelSet() != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TesselAudioProcessor();
}
