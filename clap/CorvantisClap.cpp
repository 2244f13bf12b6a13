// Corvantis as a CLAP plug-in: the entry, the factory and one plug-in that
// runs the same TesselAudioProcessor as the other formats, written against
// the CLAP C API (the framework has no CLAP client).
//
// Threads, as CLAP names them: the main thread creates, activates, loads and
// saves; the audio thread processes, and flushes parameters while active.
// Parameter events take effect at the start of the block they arrive in (the
// last value of a parameter wins), as a change between blocks does in the
// other formats; the output is processBlock's for the same values. The audio
// thread sets a value through the parameter's and the value-tree state's
// atomics only; the main thread then tells the parameter's listeners and the
// state tree, which take locks and may allocate.

#include "Parameters.h"
#include "TesselAudioProcessor.h"

#include <clap/clap.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace
{

constexpr const char* pluginId = "com.tesselstudios.corvantis";

constexpr const char* features[] = { CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, CLAP_PLUGIN_FEATURE_EQUALIZER,
                                     CLAP_PLUGIN_FEATURE_DISTORTION, CLAP_PLUGIN_FEATURE_STEREO, nullptr };

const clap_plugin_descriptor_t descriptor {
    CLAP_VERSION_INIT,
    pluginId,
    JucePlugin_Name,
    JucePlugin_Manufacturer,
    JucePlugin_ManufacturerWebsite,
    "",
    "",
    JucePlugin_VersionString,
    "A stereo effect: input gain, three-band EQ, tanh saturation, mid/side width, output gain, mix and clip.",
    features
};

// The parameters' CLAP ids, which hosts keep in their sessions: the index in
// this list, which only ever grows at its end.
constexpr std::array<const char*, 8> parameterOrder { ParameterIDs::input, ParameterIDs::low,   ParameterIDs::mid,
                                                      ParameterIDs::high,  ParameterIDs::drive, ParameterIDs::width,
                                                      ParameterIDs::mix,   ParameterIDs::output };

constexpr juce::int64 maxStateBytes = 16 * 1024 * 1024;

class ClapPlugin
{
public:
    explicit ClapPlugin (const clap_host_t* hostToUse) : host (hostToUse)
    {
        plugin.desc = &descriptor;
        plugin.plugin_data = this;
        plugin.init = [] (const clap_plugin_t* p) { return get (p).init(); };
        plugin.destroy = [] (const clap_plugin_t* p) { delete &get (p); };
        plugin.activate = [] (const clap_plugin_t* p, double rate, uint32_t, uint32_t maxFrames) { return get (p).activate (rate, maxFrames); };
        plugin.deactivate = [] (const clap_plugin_t* p) { get (p).deactivate(); };
        plugin.start_processing = [] (const clap_plugin_t* p) { return get (p).active; };
        plugin.stop_processing = [] (const clap_plugin_t*) {};
        plugin.reset = [] (const clap_plugin_t*) {};
        plugin.process = [] (const clap_plugin_t* p, const clap_process_t* process) { return get (p).process (process); };
        plugin.get_extension = [] (const clap_plugin_t*, const char* id) { return extension (id); };
        plugin.on_main_thread = [] (const clap_plugin_t* p) { get (p).tellListeners(); };
    }

    const clap_plugin_t* getPlugin() const noexcept     { return &plugin; }

private:
    static ClapPlugin& get (const clap_plugin_t* p)     { return *static_cast<ClapPlugin*> (p->plugin_data); }

    bool init()
    {
        processor = std::make_unique<TesselAudioProcessor>();
        processor->enableAllBuses();

        for (size_t i = 0; i < parameterOrder.size(); ++i)
        {
            parameters[i] = dynamic_cast<juce::RangedAudioParameter*> (processor->parameterState.getParameter (parameterOrder[i]));
            rawValues[i] = processor->parameterState.getRawParameterValue (parameterOrder[i]);

            if (parameters[i] == nullptr || rawValues[i] == nullptr)
                return false;
        }

        return true;
    }

    bool activate (double rate, uint32_t maxFrames)
    {
        if (processor == nullptr || active || rate <= 0.0 || maxFrames == 0 || maxFrames > (uint32_t) std::numeric_limits<int>::max())
            return false;

        processor->setRateAndBufferSizeDetails (rate, (int) maxFrames);
        processor->prepareToPlay (rate, (int) maxFrames);
        maxBlock = maxFrames;
        active = true;
        return true;
    }

    void deactivate()
    {
        if (! active)
            return;

        active = false;
        processor->releaseResources();
        tellListeners();
    }

    //==============================================================================
    // The audio thread.

    static bool isStereo (const clap_audio_buffer_t& buffer) noexcept
    {
        return buffer.channel_count >= 2 && buffer.data32 != nullptr
            && buffer.data32[0] != nullptr && buffer.data32[1] != nullptr;
    }

    clap_process_status process (const clap_process_t* p) noexcept
    {
        if (! active || p == nullptr || p->frames_count > maxBlock
            || p->audio_inputs_count < 1 || p->audio_outputs_count < 1
            || p->audio_inputs == nullptr || p->audio_outputs == nullptr
            || ! isStereo (p->audio_inputs[0]) || ! isStereo (p->audio_outputs[0]))
            return CLAP_PROCESS_ERROR;

        applyEvents (p->in_events);

        float* const* out = p->audio_outputs[0].data32;
        for (int channel = 0; channel < 2; ++channel)
            if (p->audio_inputs[0].data32[channel] != out[channel])
                std::memmove (out[channel], p->audio_inputs[0].data32[channel], sizeof (float) * p->frames_count);

        buffer.setDataToReferTo (out, 2, (int) p->frames_count);
        processor->processBlock (buffer, midi);
        return CLAP_PROCESS_CONTINUE;
    }

    /** Sets each parameter that an event names, through atomics only, and asks
        the host to call the main thread, which tells the rest. */
    void applyEvents (const clap_input_events_t* events) noexcept
    {
        if (events == nullptr || events->size == nullptr || events->get == nullptr)
            return;

        uint32_t changed = 0;

        for (uint32_t i = 0, n = events->size (events); i < n; ++i)
        {
            const auto* header = events->get (events, i);

            if (header == nullptr || header->space_id != CLAP_CORE_EVENT_SPACE_ID || header->type != CLAP_EVENT_PARAM_VALUE
                || header->size < sizeof (clap_event_param_value_t))
                continue;

            const auto* event = reinterpret_cast<const clap_event_param_value_t*> (header);

            if (event->param_id < parameters.size() && std::isfinite (event->value))
            {
                auto& parameter = *parameters[event->param_id];
                // What the value-tree state stores for a change: the
                // normalised value, snapped, in the parameter's units.
                parameter.setValue (parameter.convertTo0to1 ((float) event->value));
                rawValues[event->param_id]->store (parameter.convertFrom0to1 (parameter.getValue()));
                changed |= 1u << event->param_id;
            }
        }

        if (changed != 0)
        {
            changedOnAudioThread.fetch_or (changed);
            if (host->request_callback != nullptr)
                host->request_callback (host);
        }
    }

    //==============================================================================
    // The main thread.

    /** Tells the listeners of each parameter the audio thread has set (the
        editor among them), and writes the value into the state tree, as the
        value-tree state does for a change made on the main thread. */
    void tellListeners()
    {
        if (processor == nullptr)
            return;

        const auto changed = changedOnAudioThread.exchange (0);

        for (uint32_t i = 0; i < parameters.size(); ++i)
        {
            if ((changed & (1u << i)) == 0)
                continue;

            auto& parameter = *parameters[i];
            auto child = processor->parameterState.state.getChildWithProperty ("id", parameter.getParameterID());
            if (child.isValid())
                child.setProperty ("value", parameter.convertFrom0to1 (parameter.getValue()), nullptr);

            parameter.sendValueChangedMessageToListeners (parameter.getValue());
        }
    }

    static const void* extension (const char* id)
    {
        if (std::strcmp (id, CLAP_EXT_AUDIO_PORTS) == 0)    return &audioPorts;
        if (std::strcmp (id, CLAP_EXT_PARAMS) == 0)         return &params;
        if (std::strcmp (id, CLAP_EXT_STATE) == 0)          return &state;
        if (std::strcmp (id, CLAP_EXT_LATENCY) == 0)        return &latency;
        if (std::strcmp (id, CLAP_EXT_TAIL) == 0)           return &tail;
        return nullptr;
    }

    static const clap_plugin_audio_ports_t audioPorts;
    static const clap_plugin_params_t params;
    static const clap_plugin_state_t state;
    static const clap_plugin_latency_t latency;
    static const clap_plugin_tail_t tail;

    juce::RangedAudioParameter* parameterFor (clap_id id) const noexcept
    {
        return id < parameters.size() ? parameters[id] : nullptr;
    }

    bool getInfo (uint32_t index, clap_param_info_t* info) const
    {
        auto* parameter = parameterFor (index);
        if (parameter == nullptr || info == nullptr)
            return false;

        *info = {};
        info->id = index;
        info->flags = CLAP_PARAM_IS_AUTOMATABLE;
        juce::String (parameter->getName (CLAP_NAME_SIZE - 1)).copyToUTF8 (info->name, CLAP_NAME_SIZE);
        const auto& range = parameter->getNormalisableRange();
        info->min_value = range.start;
        info->max_value = range.end;
        info->default_value = parameter->convertFrom0to1 (parameter->getDefaultValue());
        return true;
    }

    bool getValue (clap_id id, double* value) const
    {
        if (parameterFor (id) == nullptr || value == nullptr)
            return false;

        *value = rawValues[id]->load();
        return true;
    }

    /** The value as the generic editor shows it, with its unit: "6.0 %". */
    bool valueToText (clap_id id, double value, char* text, uint32_t capacity) const
    {
        auto* parameter = parameterFor (id);
        if (parameter == nullptr || text == nullptr || capacity == 0 || ! std::isfinite (value))
            return false;

        const auto shown = parameter->getText (parameter->convertTo0to1 ((float) value), 0) + parameter->getLabel();
        shown.copyToUTF8 (text, capacity);
        return true;
    }

    /** A number, with or without the unit after it. */
    bool textToValue (clap_id id, const char* text, double* value) const
    {
        auto* parameter = parameterFor (id);
        if (parameter == nullptr || text == nullptr || value == nullptr)
            return false;

        const auto trimmed = juce::String::fromUTF8 (text).trim();
        const auto number = trimmed.initialSectionContainingOnly ("+-0123456789.eE");
        const auto unit = trimmed.substring (number.length()).trim();

        if (number.isEmpty() || ! number.containsAnyOf ("0123456789")
            || (unit.isNotEmpty() && unit != parameter->getLabel().trim()))
            return false;

        const auto parsed = number.getDoubleValue();
        if (! std::isfinite (parsed))
            return false;

        *value = parameter->convertFrom0to1 (parameter->convertTo0to1 ((float) parsed));
        return true;
    }

    void flush (const clap_input_events_t* events)
    {
        if (processor == nullptr)
            return;

        applyEvents (events);

        // An inactive plug-in is flushed on the main thread, which can tell
        // the listeners at once; an active one on the audio thread.
        if (! active)
            tellListeners();
    }

    bool save (const clap_ostream_t* stream)
    {
        if (processor == nullptr || stream == nullptr || stream->write == nullptr)
            return false;

        tellListeners();
        juce::MemoryBlock blob;
        processor->getStateInformation (blob);

        for (size_t done = 0; done < blob.getSize();)
        {
            const auto n = stream->write (stream, static_cast<const char*> (blob.getData()) + done, blob.getSize() - done);
            if (n <= 0)
                return false;
            done += (size_t) n;
        }

        return true;
    }

    /** Reads the whole stream, at most a size no state of ours comes near,
        and hands it to the processor, which keeps its values when the bytes
        are no state of its. */
    bool load (const clap_istream_t* stream)
    {
        if (processor == nullptr || stream == nullptr || stream->read == nullptr)
            return false;

        juce::MemoryOutputStream blob;
        char chunk[4096];

        for (;;)
        {
            const auto n = stream->read (stream, chunk, sizeof chunk);
            if (n < 0 || (juce::int64) blob.getDataSize() + n > maxStateBytes)
                return false;
            if (n == 0)
                break;
            blob.write (chunk, (size_t) n);
        }

        tellListeners();
        processor->setStateInformation (blob.getData(), (int) blob.getDataSize());
        return true;
    }

    clap_plugin_t plugin {};
    const clap_host_t* host;
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    std::unique_ptr<TesselAudioProcessor> processor;
    std::array<juce::RangedAudioParameter*, parameterOrder.size()> parameters {};
    std::array<std::atomic<float>*, parameterOrder.size()> rawValues {};
    std::atomic<uint32_t> changedOnAudioThread { 0 };
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    uint32_t maxBlock = 0;
    bool active = false;
};

const clap_plugin_audio_ports_t ClapPlugin::audioPorts {
    [] (const clap_plugin_t*, bool) -> uint32_t { return 1; },
    [] (const clap_plugin_t*, uint32_t index, bool isInput, clap_audio_port_info_t* info)
    {
        if (index != 0 || info == nullptr)
            return false;

        *info = {};
        info->id = 0;
        std::strncpy (info->name, isInput ? "Input" : "Output", CLAP_NAME_SIZE - 1);
        info->flags = CLAP_AUDIO_PORT_IS_MAIN;
        info->channel_count = 2;
        info->port_type = CLAP_PORT_STEREO;
        info->in_place_pair = 0;
        return true;
    }
};

const clap_plugin_params_t ClapPlugin::params {
    [] (const clap_plugin_t*) -> uint32_t { return (uint32_t) parameterOrder.size(); },
    [] (const clap_plugin_t* p, uint32_t index, clap_param_info_t* info) { return get (p).getInfo (index, info); },
    [] (const clap_plugin_t* p, clap_id id, double* value) { return get (p).getValue (id, value); },
    [] (const clap_plugin_t* p, clap_id id, double value, char* text, uint32_t capacity) { return get (p).valueToText (id, value, text, capacity); },
    [] (const clap_plugin_t* p, clap_id id, const char* text, double* value) { return get (p).textToValue (id, text, value); },
    [] (const clap_plugin_t* p, const clap_input_events_t* in, const clap_output_events_t*) { get (p).flush (in); }
};

const clap_plugin_state_t ClapPlugin::state {
    [] (const clap_plugin_t* p, const clap_ostream_t* stream) { return get (p).save (stream); },
    [] (const clap_plugin_t* p, const clap_istream_t* stream) { return get (p).load (stream); }
};

// Both are answered by the processor, which has no latency and no tail.
const clap_plugin_latency_t ClapPlugin::latency {
    [] (const clap_plugin_t* p)
    {
        auto& processor = get (p).processor;
        return processor != nullptr ? (uint32_t) processor->getLatencySamples() : 0u;
    }
};

const clap_plugin_tail_t ClapPlugin::tail {
    [] (const clap_plugin_t* p)
    {
        auto& processor = get (p).processor;
        return processor != nullptr ? (uint32_t) std::ceil (processor->getTailLengthSeconds() * processor->getSampleRate()) : 0u;
    }
};

//==============================================================================
const clap_plugin_factory_t factory {
    [] (const clap_plugin_factory_t*) -> uint32_t { return 1; },
    [] (const clap_plugin_factory_t*, uint32_t index) { return index == 0 ? &descriptor : nullptr; },
    [] (const clap_plugin_factory_t*, const clap_host_t* host, const char* id) -> const clap_plugin_t*
    {
        if (host == nullptr || id == nullptr || std::strcmp (id, pluginId) != 0 || ! clap_version_is_compatible (host->clap_version))
            return nullptr;

        return (new ClapPlugin (host))->getPlugin();
    }
};

} // namespace

extern "C" CLAP_EXPORT const clap_plugin_entry_t clap_entry {
    CLAP_VERSION_INIT,
    [] (const char*) { return true; },
    [] () {},
    [] (const char* id) -> const void* { return id != nullptr && std::strcmp (id, CLAP_PLUGIN_FACTORY_ID) == 0 ? &factory : nullptr; }
};
