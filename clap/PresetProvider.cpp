#include "PresetProvider.h"

#include "FactoryPresets.h"
#include "Identity.h"

#include <cstring>

namespace corvantis::clap
{

namespace
{
const clap_preset_discovery_provider_descriptor_t providerDescriptor {
    CLAP_VERSION_INIT,
    "com.tesselstudios.corvantis.factory-presets",
    CORVANTIS_PRODUCT_NAME " factory presets",
    CORVANTIS_COMPANY_NAME
};

const clap_preset_discovery_location_t factoryLocation {
    CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT,
    CORVANTIS_PRODUCT_NAME " factory presets",
    CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN,
    nullptr
};

struct Provider
{
    clap_preset_discovery_provider_t provider;
    const clap_preset_discovery_indexer_t* indexer;
};

const clap_preset_discovery_indexer_t& indexerOf (const clap_preset_discovery_provider_t* p)
{
    return *static_cast<const Provider*> (p->provider_data)->indexer;
}

/** Tells the receiver of every preset, until it says to stop. */
bool listPresets (uint32_t kind, const char* location, const clap_preset_discovery_metadata_receiver_t& receiver)
{
    if (kind != CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN || location != nullptr)
    {
        if (receiver.on_error != nullptr)
            receiver.on_error (&receiver, 0, CORVANTIS_PRODUCT_NAME " has its presets inside the plug-in, and none in files");
        return false;
    }

    if (receiver.begin_preset == nullptr)
        return false;

    const clap_universal_plugin_id_t plugin { "clap", pluginId };

    for (size_t i = 0; i < numFactoryPresets; ++i)
    {
        const auto& preset = factoryPresets[i];

        if (! receiver.begin_preset (&receiver, preset.name, preset.name))
            break;

        if (receiver.add_plugin_id != nullptr)
            receiver.add_plugin_id (&receiver, &plugin);
        if (receiver.set_flags != nullptr)
            receiver.set_flags (&receiver, CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT);
        if (receiver.add_creator != nullptr)
            receiver.add_creator (&receiver, CORVANTIS_COMPANY_NAME);
        if (receiver.set_description != nullptr)
            receiver.set_description (&receiver, preset.description);
    }

    return true;
}

const clap_preset_discovery_provider_t providerFunctions {
    &providerDescriptor,
    nullptr,
    // The provider's functions run on any thread, one at a time.
    [] (const clap_preset_discovery_provider_t* p) {
        const auto& indexer = indexerOf (p);
        return indexer.declare_location != nullptr && indexer.declare_location (&indexer, &factoryLocation);
    },
    [] (const clap_preset_discovery_provider_t* p) { delete static_cast<const Provider*> (p->provider_data); },
    [] (const clap_preset_discovery_provider_t*, uint32_t kind, const char* location,
        const clap_preset_discovery_metadata_receiver_t* receiver) {
        return receiver != nullptr && listPresets (kind, location, *receiver);
    },
    [] (const clap_preset_discovery_provider_t*, const char*) -> const void* { return nullptr; }
};
}

const clap_preset_discovery_factory_t presetDiscoveryFactory {
    [] (const clap_preset_discovery_factory_t*) -> uint32_t { return 1; },
    [] (const clap_preset_discovery_factory_t*, uint32_t index) { return index == 0 ? &providerDescriptor : nullptr; },
    [] (const clap_preset_discovery_factory_t*, const clap_preset_discovery_indexer_t* indexer,
        const char* id) -> const clap_preset_discovery_provider_t* {
        if (indexer == nullptr || id == nullptr || std::strcmp (id, providerDescriptor.id) != 0
            || ! clap_version_is_compatible (indexer->clap_version))
            return nullptr;

        auto* created = new Provider { providerFunctions, indexer };
        created->provider.provider_data = created;
        return &created->provider;
    }
};

} // namespace corvantis::clap
