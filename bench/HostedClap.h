#pragma once

#include <clap/clap.h>

#include <cstdint>
#include <vector>

/** Corvantis.clap as a host drives it: loaded from its file, activated at a
    rate and largest block, processing 32-bit float buffers with parameter
    value events through clap_plugin::process. */
class HostedClap
{
public:
    HostedClap (const char* modulePath, double sampleRate, uint32_t maxBlock);
    ~HostedClap();

    /** False when the module, its factory or its plug-in could not be set up. */
    bool isReady() const noexcept { return plugin != nullptr; }

    /** Processes `frames` frames from the two input channels into the two
        output ones, with these events, which must be in time order. */
    void process (const float* const* inputs, float* const* outputs, uint32_t frames,
                  const std::vector<clap_event_param_value_t>& events) noexcept;

    /** A value event for the parameter of that CLAP id. */
    static clap_event_param_value_t valueEvent (uint32_t time, clap_id id, double value) noexcept;

private:
    void* module = nullptr;
    const clap_plugin_entry_t* entry = nullptr;
    const clap_plugin_t* plugin = nullptr;
};
