#include "Plugin.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace corvantis::clap
{

namespace
{
bool isStereo (const clap_audio_buffer_t& buffer) noexcept
{
    return buffer.channel_count >= 2 && buffer.data32 != nullptr && buffer.data32[0] != nullptr && buffer.data32[1] != nullptr;
}
}

/** Clears the filters' memory, as a start from silence; the parameters keep
    their values. */
void Plugin::reset() noexcept
{
    if (processor != nullptr)
        corvantis::resetEqualiserBank (processor->filterSections);
}

clap_process_status Plugin::process (const clap_process_t* p) noexcept
{
    if (! active || p == nullptr || p->frames_count > maxBlock
        || p->audio_inputs_count < 1 || p->audio_outputs_count < 1
        || p->audio_inputs == nullptr || p->audio_outputs == nullptr
        || ! isStereo (p->audio_inputs[0]) || ! isStereo (p->audio_outputs[0]))
        return CLAP_PROCESS_ERROR;

    const auto frames = p->frames_count;
    float* const* out = p->audio_outputs[0].data32;

    for (int channel = 0; channel < 2; ++channel)
        if (p->audio_inputs[0].data32[channel] != out[channel])
            std::memmove (out[channel], p->audio_inputs[0].data32[channel], sizeof (float) * frames);

    // The block is cut at each value event's frame. A host's events come in
    // time order; one that does not lands where the block has got to, and
    // one past the block's end on its last frame.
    const auto* events = p->in_events;
    const auto numEvents = events != nullptr && events->size != nullptr && events->get != nullptr ? events->size (events) : 0u;
    const auto lastFrame = frames > 0 ? frames - 1 : 0u;
    uint32_t done = 0;

    for (uint32_t i = 0; i < numEvents; ++i)
    {
        const auto* event = parameters.valueEvent (events->get (events, i));
        if (event == nullptr)
            continue;

        const auto at = std::max (done, std::min (event->header.time, lastFrame));
        processPiece (out, done, at - done);
        done = at;
        parameters.set (*event);
    }

    processPiece (out, done, frames - done);
    parameters.handOver();
    parameters.sendEditorChanges (p->out_events);
    return CLAP_PROCESS_CONTINUE;
}

void Plugin::processPiece (float* const* out, uint32_t start, uint32_t length) noexcept
{
    if (length == 0)
        return;

    float* const piece[] = { out[0] + start, out[1] + start };
    buffer.setDataToReferTo (piece, 2, (int) length);
    processor->processBlock (buffer, midi);
}

//==============================================================================
const clap_plugin_audio_ports_t audioPortsExtension {
    // [main-thread]
    [] (const clap_plugin_t*, bool) -> uint32_t { return 1; },
    // [main-thread]
    [] (const clap_plugin_t*, uint32_t index, bool isInput, clap_audio_port_info_t* info) {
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

// Both are answered by the processor, which has no latency and no tail.
const clap_plugin_latency_t latencyExtension {
    // [main-thread & (being-activated | active)]
    [] (const clap_plugin_t* p) {
        auto& processor = Plugin::get (p).processor;
        return processor != nullptr ? (uint32_t) processor->getLatencySamples() : 0u;
    }
};

const clap_plugin_tail_t tailExtension {
    // [main-thread, audio-thread]
    [] (const clap_plugin_t* p) {
        auto& processor = Plugin::get (p).processor;
        return processor != nullptr ? (uint32_t) std::ceil (processor->getTailLengthSeconds() * processor->getSampleRate()) : 0u;
    }
};

} // namespace corvantis::clap
