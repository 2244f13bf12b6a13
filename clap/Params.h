#pragma once

#include "TesselAudioProcessor.h"

#include <clap/clap.h>

#include <array>
#include <atomic>

namespace corvantis::clap
{

/** The processor's parameters as CLAP sees them, and the hand-over of their
    values between the host's threads (see Plugin.h). */
class Parameters : private juce::AudioProcessorListener
{
public:
    static constexpr size_t count = 8;

    // [main-thread]
    ~Parameters() override;

    /** Finds the parameters, in the order of their CLAP ids. [main-thread] */
    bool init (TesselAudioProcessor& processorToUse, const clap_host_t& hostToUse);

    /** The event as a value this plug-in takes, or null: a finite value for
        one of its parameters. [thread-safe] */
    const clap_event_param_value_t* valueEvent (const clap_event_header_t* header) const noexcept;

    /** Sets the event's parameter through atomics only. [audio-thread, or main-thread while inactive] */
    void set (const clap_event_param_value_t& event) noexcept;

    /** Takes every value event of a list, as a flush does. [audio-thread, or main-thread while inactive] */
    void setAll (const clap_input_events_t* events) noexcept;

    /** Asks the host for the main thread if anything was set since it last
        ran there. [audio-thread, or main-thread while inactive] */
    void handOver() noexcept;

    /** Tells the listeners of each parameter the host has set, and writes it
        into the state tree, which a save reads. [main-thread] */
    void tellListeners();

    /** Hands the editor's queued changes to the host, with no allocation and
        no lock. [audio-thread, or main-thread while inactive] */
    void sendEditorChanges (const clap_output_events_t* out) noexcept;

    /** While it lives, the parameters' changes are the host's own and go
        back to it as no event. [main-thread] */
    juce::ScopedValueSetter<bool> changesFromHost() { return { changingForHost, true }; }

    /** Asks the host to read every value again, after a load. [main-thread] */
    void askHostToRescan() const;

    static const clap_plugin_params_t extension;

private:
    struct EditorChange
    {
        uint16_t type;
        clap_id id;
        double value;
    };

    juce::RangedAudioParameter* parameterFor (clap_id id) const noexcept { return id < count ? parameters[id] : nullptr; }

    // [main-thread]
    bool getInfo (uint32_t index, clap_param_info_t* info) const;
    bool getValue (clap_id id, double* value) const;
    bool valueToText (clap_id id, double value, char* text, uint32_t capacity) const;
    bool textToValue (clap_id id, const char* text, double* value) const;
    void queueForHost (int index, uint16_t type, float normalised);

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override;
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    TesselAudioProcessor* processor = nullptr;
    const clap_host_t* host = nullptr;
    const clap_host_params_t* hostParams = nullptr;
    std::array<juce::RangedAudioParameter*, count> parameters {};
    std::array<std::atomic<float>*, count> rawValues {};
    std::atomic<uint32_t> setByHost { 0 }; // a bit for each parameter, since the main thread last ran
    uint32_t setSinceHandOver = 0;         // those of them the host has not been asked about yet
    bool changingForHost = false;

    juce::AbstractFifo editorChanges { 1024 };
    std::array<EditorChange, 1024> editorChangeSlots {};
};

} // namespace corvantis::clap
