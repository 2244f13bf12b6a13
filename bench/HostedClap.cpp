#include "HostedClap.h"

#include <cstring>
#include <dlfcn.h>

namespace
{
const clap_host_t host { CLAP_VERSION_INIT, nullptr, "corvantis_benchmark", "", "", "1",
                         [] (const clap_host_t*, const char*) -> const void* { return nullptr; },
                         [] (const clap_host_t*) {}, [] (const clap_host_t*) {}, [] (const clap_host_t*) {} };

const clap_output_events_t noOutput { nullptr, [] (const clap_output_events_t*, const clap_event_header_t*) { return false; } };
}

HostedClap::HostedClap (const char* modulePath, double sampleRate, uint32_t maxBlock)
{
    module = dlopen (modulePath, RTLD_NOW | RTLD_LOCAL);
    entry = module != nullptr ? static_cast<const clap_plugin_entry_t*> (dlsym (module, "clap_entry")) : nullptr;

    if (entry == nullptr || ! entry->init (modulePath))
    {
        entry = nullptr;
        return;
    }

    const auto* factory = static_cast<const clap_plugin_factory_t*> (entry->get_factory (CLAP_PLUGIN_FACTORY_ID));
    const auto* created = factory != nullptr ? factory->create_plugin (factory, &host, "com.tesselstudios.corvantis") : nullptr;

    if (created == nullptr)
        return;

    if (! created->init (created) || ! created->activate (created, sampleRate, 1, maxBlock) || ! created->start_processing (created))
    {
        created->destroy (created);
        return;
    }

    plugin = created;
}

HostedClap::~HostedClap()
{
    if (plugin != nullptr)
    {
        plugin->stop_processing (plugin);
        plugin->deactivate (plugin);
        plugin->destroy (plugin);
    }

    if (entry != nullptr)
        entry->deinit();

    if (module != nullptr)
        dlclose (module);
}

void HostedClap::process (const float* const* inputs, float* const* outputs, uint32_t frames,
                          const std::vector<clap_event_param_value_t>& events) noexcept
{
    const clap_input_events_t list { const_cast<std::vector<clap_event_param_value_t>*> (&events),
                                     [] (const clap_input_events_t* l) { return (uint32_t) static_cast<const std::vector<clap_event_param_value_t>*> (l->ctx)->size(); },
                                     [] (const clap_input_events_t* l, uint32_t i) -> const clap_event_header_t* {
                                         return &(*static_cast<const std::vector<clap_event_param_value_t>*> (l->ctx))[i].header;
                                     } };
    clap_audio_buffer_t in { const_cast<float**> (inputs), nullptr, 2, 0, 0 };
    clap_audio_buffer_t out { const_cast<float**> (outputs), nullptr, 2, 0, 0 };
    const clap_process_t process { -1, frames, nullptr, &in, &out, 1, 1, &list, &noOutput };
    plugin->process (plugin, &process);
}

clap_event_param_value_t HostedClap::valueEvent (uint32_t time, clap_id id, double value) noexcept
{
    clap_event_param_value_t event {};
    event.header = { sizeof event, time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
    event.param_id = id;
    event.note_id = -1;
    event.port_index = event.channel = event.key = -1;
    event.value = value;
    return event;
}
