#include "Plugin.h"

#include <cstring>
#include <limits>

namespace corvantis::clap
{

namespace
{
constexpr const char* features[] = { CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, CLAP_PLUGIN_FEATURE_EQUALIZER,
                                     CLAP_PLUGIN_FEATURE_DISTORTION, CLAP_PLUGIN_FEATURE_STEREO, nullptr };
}

const clap_plugin_descriptor_t descriptor {
    CLAP_VERSION_INIT,
    pluginId,
    CORVANTIS_PRODUCT_NAME,
    CORVANTIS_COMPANY_NAME,
    CORVANTIS_COMPANY_WEBSITE,
    "",
    "",
    CORVANTIS_VERSION_STRING,
    "A stereo effect: input gain, three-band EQ, tanh saturation, mid/side width, output gain, mix and clip.",
    features
};

Plugin::Plugin (const clap_host_t& hostToUse) : host (hostToUse)
{
    plugin.desc = &descriptor;
    plugin.plugin_data = this;
    plugin.init = [] (const clap_plugin_t* p) { return get (p).init(); };
    plugin.destroy = [] (const clap_plugin_t* p) { delete &get (p); };
    plugin.activate = [] (const clap_plugin_t* p, double rate, uint32_t, uint32_t maxFrames) { return get (p).activate (rate, maxFrames); };
    plugin.deactivate = [] (const clap_plugin_t* p) { get (p).deactivate(); };
    // [audio-thread & active]
    plugin.start_processing = [] (const clap_plugin_t* p) { return get (p).active; };
    plugin.stop_processing = [] (const clap_plugin_t*) {};
    plugin.reset = [] (const clap_plugin_t* p) { get (p).reset(); };
    plugin.process = [] (const clap_plugin_t* p, const clap_process_t* process) { return get (p).process (process); };
    // [thread-safe]
    plugin.get_extension = [] (const clap_plugin_t*, const char* id) { return extension (id); };
    // [main-thread]
    plugin.on_main_thread = [] (const clap_plugin_t* p) { get (p).parameters.tellListeners(); };
}

Plugin::~Plugin()
{
    // The editor goes first, then the parameters' listener, then the processor.
    editor.reset();
}

bool Plugin::init()
{
    // The framework takes this thread as its message thread; the host may
    // have created the plug-in on another.
    juceInitialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    auto created = std::make_unique<TesselAudioProcessor>();
    created->enableAllBuses();

    if (! parameters.init (*created, host))
        return false;

    processor = std::move (created);
    windowing = EditorWindowing::create (host);

    hostPresetLoad = static_cast<const clap_host_preset_load_t*> (host.get_extension (&host, CLAP_EXT_PRESET_LOAD));
    if (hostPresetLoad == nullptr)
        hostPresetLoad = static_cast<const clap_host_preset_load_t*> (host.get_extension (&host, CLAP_EXT_PRESET_LOAD_COMPAT));

    return true;
}

bool Plugin::activate (double rate, uint32_t maxFrames)
{
    if (processor == nullptr || active || rate <= 0.0 || maxFrames == 0 || maxFrames > (uint32_t) std::numeric_limits<int>::max())
        return false;

    processor->setRateAndBufferSizeDetails (rate, (int) maxFrames);
    processor->prepareToPlay (rate, (int) maxFrames);
    maxBlock = maxFrames;
    active = true;
    return true;
}

void Plugin::deactivate()
{
    if (! active)
        return;

    active = false;
    processor->releaseResources();
    parameters.tellListeners();
}

const void* Plugin::extension (const char* id)
{
    // clang-format off
    if (id == nullptr)                                      return nullptr;
    if (std::strcmp (id, CLAP_EXT_AUDIO_PORTS) == 0)        return &audioPortsExtension;
    if (std::strcmp (id, CLAP_EXT_PARAMS) == 0)             return &Parameters::extension;
    if (std::strcmp (id, CLAP_EXT_STATE) == 0)              return &stateExtension;
    if (std::strcmp (id, CLAP_EXT_PRESET_LOAD) == 0
        || std::strcmp (id, CLAP_EXT_PRESET_LOAD_COMPAT) == 0) return &presetLoadExtension;
    if (std::strcmp (id, CLAP_EXT_LATENCY) == 0)            return &latencyExtension;
    if (std::strcmp (id, CLAP_EXT_TAIL) == 0)               return &tailExtension;
    if (std::strcmp (id, CLAP_EXT_GUI) == 0)                return &Editor::extension;
    // clang-format on
    return EditorWindowing::extension (id);
}

} // namespace corvantis::clap
