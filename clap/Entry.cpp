// The module's entry: the plug-in factory, with its one plug-in, and the
// preset-discovery factory. Everything here is [thread-safe].

#include "Plugin.h"
#include "PresetProvider.h"

#include <cstring>

namespace corvantis::clap
{

namespace
{
const clap_plugin_factory_t pluginFactory {
    [] (const clap_plugin_factory_t*) -> uint32_t { return 1; },
    [] (const clap_plugin_factory_t*, uint32_t index) { return index == 0 ? &descriptor : nullptr; },
    [] (const clap_plugin_factory_t*, const clap_host_t* host, const char* id) -> const clap_plugin_t* {
        if (host == nullptr || id == nullptr || std::strcmp (id, pluginId) != 0 || ! clap_version_is_compatible (host->clap_version))
            return nullptr;

        return (new Plugin (*host))->getPlugin();
    }
};

const void* factory (const char* id)
{
    if (id == nullptr)
        return nullptr;

    if (std::strcmp (id, CLAP_PLUGIN_FACTORY_ID) == 0)
        return &pluginFactory;

    // The draft's id too, which hosts of the last years ask for.
    if (std::strcmp (id, CLAP_PRESET_DISCOVERY_FACTORY_ID) == 0 || std::strcmp (id, CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT) == 0)
        return &presetDiscoveryFactory;

    return nullptr;
}
}

} // namespace corvantis::clap

extern "C" CLAP_EXPORT const clap_plugin_entry_t clap_entry {
    CLAP_VERSION_INIT,
    [] (const char*) { corvantis::clap::EditorWindowing::initialiseModule(); return true; },
    []() {},
    [] (const char* id) { return corvantis::clap::factory (id); }
};
