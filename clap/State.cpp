#include "FactoryPresets.h"
#include "Plugin.h"
#include "StateValues.h"

namespace corvantis::clap
{

namespace
{
constexpr juce::int64 maxStateBytes = 16 * 1024 * 1024;

/** Hands a state to the processor, which keeps its values and says so
    when the bytes are no state of its. [main-thread] */
bool loadState (Plugin& plugin, const void* data, size_t size)
{
    plugin.parameters.tellListeners();
    bool taken = false;

    {
        const auto fromHost = plugin.parameters.changesFromHost();
        taken = plugin.processor->loadState (data, (int) size);
    }

    if (taken)
        plugin.parameters.askHostToRescan();

    return taken;
}

// [main-thread]
bool save (Plugin& plugin, const clap_ostream_t* stream)
{
    if (plugin.processor == nullptr || stream == nullptr || stream->write == nullptr)
        return false;

    plugin.parameters.tellListeners();
    juce::MemoryBlock blob;
    plugin.processor->getStateInformation (blob);

    for (size_t done = 0; done < blob.getSize();)
    {
        const auto n = stream->write (stream, static_cast<const char*> (blob.getData()) + done, blob.getSize() - done);
        if (n <= 0)
            return false;
        done += (size_t) n;
    }

    return true;
}

/** Reads the whole stream, at most a size no state of ours comes near.
    [main-thread] */
bool load (Plugin& plugin, const clap_istream_t* stream)
{
    if (plugin.processor == nullptr || stream == nullptr || stream->read == nullptr)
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

    return loadState (plugin, blob.getData(), blob.getDataSize());
}

/** The factory preset a load names, or null with the reason. */
const FactoryPreset* presetToLoad (const Plugin& plugin, uint32_t kind, const char* location, const char* key,
                                   juce::String& why)
{
    if (plugin.processor == nullptr)
        why = "the plug-in is not initialised";
    else if (kind != CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN || location != nullptr)
        why = "Corvantis has its presets inside the plug-in, and none in files";
    else if (key == nullptr)
        why = "no preset was named";
    else if (const auto* preset = findFactoryPreset (key))
        return preset;
    else
        why = "Corvantis has no factory preset named \"" + juce::String::fromUTF8 (key) + "\"";

    return nullptr;
}

/** Sets the values of a factory preset, as its state file and its
    .vstpreset hold them: a fresh processor's state with the preset's
    values, loaded as a host's state is. [main-thread] */
bool loadPreset (Plugin& plugin, uint32_t kind, const char* location, const char* key)
{
    juce::String why;

    if (const auto* preset = presetToLoad (plugin, kind, location, key, why))
    {
        ParameterValues values;
        for (const auto& [id, value] : preset->values)
            values.emplace_back (id, value);

        const auto blob = stateBlobWith (values);
        if (! loadState (plugin, blob.getData(), blob.getSize()))
            why = "the preset's values were refused";
    }

    const auto* host = plugin.hostPresetLoad;

    if (why.isNotEmpty())
    {
        if (host != nullptr && host->on_error != nullptr)
            host->on_error (&plugin.host, kind, location, key, 0, why.toRawUTF8());
        return false;
    }

    if (host != nullptr && host->loaded != nullptr)
        host->loaded (&plugin.host, kind, location, key);
    return true;
}
}

const clap_plugin_state_t stateExtension {
    // [main-thread]
    [] (const clap_plugin_t* p, const clap_ostream_t* stream) { return save (Plugin::get (p), stream); },
    // [main-thread]
    [] (const clap_plugin_t* p, const clap_istream_t* stream) { return load (Plugin::get (p), stream); }
};

const clap_plugin_preset_load_t presetLoadExtension {
    // [main-thread]
    [] (const clap_plugin_t* p, uint32_t kind, const char* location, const char* key) { return loadPreset (Plugin::get (p), kind, location, key); }
};

} // namespace corvantis::clap
