#pragma once

#include <clap/factory/preset-discovery.h>

namespace corvantis::clap
{

/** The preset-discovery factory, with one provider: the factory presets,
    inside the plug-in, which it lists from memory. Hosts index presets in a
    scanner process, on any thread, and never create a plug-in for it; the
    provider starts no framework and creates no processor. [thread-safe] */
extern const clap_preset_discovery_factory_t presetDiscoveryFactory;

} // namespace corvantis::clap
