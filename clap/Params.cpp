#include "Params.h"

#include "Parameters.h"
#include "Plugin.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace corvantis::clap
{

namespace
{
// The parameters' CLAP ids, which hosts keep in their sessions: the index
// in this list, which only ever grows at its end.
constexpr std::array<const char*, Parameters::count> parameterOrder { ParameterIDs::input, ParameterIDs::low, ParameterIDs::mid,
                                                                      ParameterIDs::high, ParameterIDs::drive, ParameterIDs::width,
                                                                      ParameterIDs::mix, ParameterIDs::output };
}

Parameters::~Parameters()
{
    if (processor != nullptr)
        processor->removeListener (this);
}

bool Parameters::init (TesselAudioProcessor& processorToUse, const clap_host_t& hostToUse)
{
    for (size_t i = 0; i < count; ++i)
    {
        parameters[i] = dynamic_cast<juce::RangedAudioParameter*> (processorToUse.parameterState.getParameter (parameterOrder[i]));
        rawValues[i] = processorToUse.parameterState.getRawParameterValue (parameterOrder[i]);

        if (parameters[i] == nullptr || rawValues[i] == nullptr)
            return false;
    }

    processor = &processorToUse;
    host = &hostToUse;
    hostParams = static_cast<const clap_host_params_t*> (host->get_extension (host, CLAP_EXT_PARAMS));
    processor->addListener (this);
    return true;
}

//==============================================================================
// The host's values, in.

const clap_event_param_value_t* Parameters::valueEvent (const clap_event_header_t* header) const noexcept
{
    if (header == nullptr || header->space_id != CLAP_CORE_EVENT_SPACE_ID || header->type != CLAP_EVENT_PARAM_VALUE
        || header->size < sizeof (clap_event_param_value_t))
        return nullptr;

    const auto* event = reinterpret_cast<const clap_event_param_value_t*> (header);
    return parameterFor (event->param_id) != nullptr && std::isfinite (event->value) ? event : nullptr;
}

void Parameters::set (const clap_event_param_value_t& event) noexcept
{
    auto& parameter = *parameters[event.param_id];
    // What the value-tree state stores for a change: the normalised value,
    // snapped, in the parameter's units.
    parameter.setValue (parameter.convertTo0to1 ((float) event.value));
    rawValues[event.param_id]->store (parameter.convertFrom0to1 (parameter.getValue()));
    setSinceHandOver |= 1u << event.param_id;
}

void Parameters::setAll (const clap_input_events_t* events) noexcept
{
    if (events == nullptr || events->size == nullptr || events->get == nullptr)
        return;

    for (uint32_t i = 0, n = events->size (events); i < n; ++i)
        if (const auto* event = valueEvent (events->get (events, i)))
            set (*event);
}

void Parameters::handOver() noexcept
{
    if (setSinceHandOver == 0)
        return;

    setByHost.fetch_or (std::exchange (setSinceHandOver, 0u));

    if (host->request_callback != nullptr)
        host->request_callback (host);
}

void Parameters::tellListeners()
{
    if (processor == nullptr)
        return;

    // Host values flow one way: the value-tree state is not told of the write
    // into its tree, because it would set the parameter back to the value
    // written if the audio thread had stored a newer one meanwhile, and the
    // host's last point of a ramp would be lost.
    const auto changed = setByHost.exchange (0);
    const auto fromHost = changesFromHost();
    // The state is privately a listener of its own tree; a C-style cast may
    // name that base.
    auto* stateAsListener = (juce::ValueTree::Listener*) &processor->parameterState;

    for (uint32_t i = 0; i < count; ++i)
    {
        if ((changed & (1u << i)) == 0)
            continue;

        auto& parameter = *parameters[i];
        parameter.sendValueChangedMessageToListeners (parameter.getValue());

        auto child = processor->parameterState.state.getChildWithProperty ("id", parameter.getParameterID());
        if (child.isValid())
            child.setPropertyExcludingListener (stateAsListener, "value", parameter.convertFrom0to1 (parameter.getValue()), nullptr);
    }
}

void Parameters::askHostToRescan() const
{
    if (hostParams != nullptr && hostParams->rescan != nullptr)
        hostParams->rescan (host, CLAP_PARAM_RESCAN_VALUES);
}

//==============================================================================
// The editor's changes, out.

void Parameters::queueForHost (int index, uint16_t type, float normalised)
{
    if (changingForHost)
        return;

    auto* changed = processor->getParameters()[index];
    const auto found = std::find (parameters.begin(), parameters.end(), changed);
    if (found == parameters.end())
        return;

    const auto id = (clap_id) std::distance (parameters.begin(), found);
    const auto write = editorChanges.write (1);

    // A host that never drains the queue loses changes past its end, not the
    // values themselves, which the plug-in holds.
    if (write.blockSize1 == 1)
        editorChangeSlots[(size_t) write.startIndex1] = { type, id, (*found)->convertFrom0to1 (normalised) };

    if (hostParams != nullptr && hostParams->request_flush != nullptr)
        hostParams->request_flush (host);
}

void Parameters::audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value)
{
    queueForHost (index, CLAP_EVENT_PARAM_VALUE, value);
}

void Parameters::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index)
{
    queueForHost (index, CLAP_EVENT_PARAM_GESTURE_BEGIN, 0.0f);
}

void Parameters::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index)
{
    queueForHost (index, CLAP_EVENT_PARAM_GESTURE_END, 0.0f);
}

void Parameters::sendEditorChanges (const clap_output_events_t* out) noexcept
{
    if (out == nullptr || out->try_push == nullptr)
        return;

    editorChanges.read (editorChanges.getNumReady()).forEach ([&] (int slot) {
        const auto& change = editorChangeSlots[(size_t) slot];

        if (change.type == CLAP_EVENT_PARAM_VALUE)
        {
            clap_event_param_value_t event {};
            event.header = { sizeof event, 0, CLAP_CORE_EVENT_SPACE_ID, change.type, 0 };
            event.param_id = change.id;
            event.note_id = -1;
            event.port_index = event.channel = event.key = -1;
            event.value = change.value;
            out->try_push (out, &event.header);
        }
        else
        {
            clap_event_param_gesture_t event {};
            event.header = { sizeof event, 0, CLAP_CORE_EVENT_SPACE_ID, change.type, 0 };
            event.param_id = change.id;
            out->try_push (out, &event.header);
        }
    });
}

//==============================================================================
// What the host asks of them, all on the main thread but the flush.

bool Parameters::getInfo (uint32_t index, clap_param_info_t* info) const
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

bool Parameters::getValue (clap_id id, double* value) const
{
    if (parameterFor (id) == nullptr || value == nullptr)
        return false;

    *value = rawValues[id]->load();
    return true;
}

/** The value as the generic editor shows it, with its unit: "6.0 %". */
bool Parameters::valueToText (clap_id id, double value, char* text, uint32_t capacity) const
{
    auto* parameter = parameterFor (id);
    if (parameter == nullptr || text == nullptr || capacity == 0 || ! std::isfinite (value))
        return false;

    const auto shown = parameter->getText (parameter->convertTo0to1 ((float) value), 0) + parameter->getLabel();
    shown.copyToUTF8 (text, capacity);
    return true;
}

/** A number, with or without the unit after it. */
bool Parameters::textToValue (clap_id id, const char* text, double* value) const
{
    auto* parameter = parameterFor (id);
    if (parameter == nullptr || text == nullptr || value == nullptr)
        return false;

    const auto trimmed = juce::String::fromUTF8 (text).trim();
    const auto number = trimmed.initialSectionContainingOnly ("+-0123456789.eE");
    const auto unit = trimmed.substring (number.length()).trim();

    if (number.isEmpty() || ! number.containsAnyOf ("0123456789") || (unit.isNotEmpty() && unit != parameter->getLabel().trim()))
        return false;

    const auto parsed = number.getDoubleValue();
    if (! std::isfinite (parsed))
        return false;

    *value = parameter->convertFrom0to1 (parameter->convertTo0to1 ((float) parsed));
    return true;
}

const clap_plugin_params_t Parameters::extension {
    // [main-thread]
    [] (const clap_plugin_t*) -> uint32_t { return (uint32_t) count; },
    // [main-thread]
    [] (const clap_plugin_t* p, uint32_t index, clap_param_info_t* info) { return Plugin::get (p).parameters.getInfo (index, info); },
    // [main-thread]
    [] (const clap_plugin_t* p, clap_id id, double* value) { return Plugin::get (p).parameters.getValue (id, value); },
    // [main-thread]
    [] (const clap_plugin_t* p, clap_id id, double value, char* text, uint32_t capacity) {
        return Plugin::get (p).parameters.valueToText (id, value, text, capacity);
    },
    // [main-thread]
    [] (const clap_plugin_t* p, clap_id id, const char* text, double* value) { return Plugin::get (p).parameters.textToValue (id, text, value); },
    // [active ? audio-thread : main-thread]
    [] (const clap_plugin_t* p, const clap_input_events_t* in, const clap_output_events_t* out) {
        auto& plugin = Plugin::get (p);
        if (plugin.processor == nullptr)
            return;

        plugin.parameters.setAll (in);
        plugin.parameters.handOver();
        plugin.parameters.sendEditorChanges (out);

        // Inactive, the flush is on the main thread, which can tell the
        // listeners at once.
        if (! plugin.active)
            plugin.parameters.tellListeners();
    }
};

} // namespace corvantis::clap
