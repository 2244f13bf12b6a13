// Corvantis as a CLAP plug-in: our own glue over the CLAP C API (the framework
// has no CLAP client), running the same TesselAudioProcessor as the other
// formats. One file for each part, as the CLAP headers have one for each
// extension:
//   Entry.cpp            the entry, the plug-in factory and the preset-discovery factory
//   PresetProvider.cpp   the factory presets, for a host's preset browser
//   Plugin.cpp           the plug-in's life: init, activate, its extensions
//   Params.cpp           parameters, and their events both ways
//   State.cpp            state and preset-load
//   Process.cpp          audio ports and processing
//   Editor.cpp           the editor, with its X11 and Win32 halves in
//                        EditorX11.cpp and EditorWin32.cpp
// Each function says the thread it runs on, as the CLAP headers say theirs:
// [main-thread], [audio-thread] or [thread-safe]; a flush runs on the audio
// thread while the plug-in is active and on the main thread while it is not.
//
// How the threads hand values over:
// - A host's parameter event, on the audio thread, sets the parameter through
//   its own and the value-tree state's atomics only, and marks it in a bit
//   set. The plug-in then asks the host for the main thread
//   (request_callback), where on_main_thread tells the parameter's listeners
//   (the editor among them) and writes the state tree, which take locks and
//   may allocate.
// - A change made in the editor, on the main thread, goes the other way:
//   through a lock-free queue, which the next process or flush empties into
//   the host's output events (gesture, value, gesture end).
// - State and preset loads run on the main thread and set the parameters
//   through the framework, which stores the same atomics; the host is then
//   asked to read the values again.
//
// Automation lands on its frame: process splits the block at each parameter
// event's time and runs processBlock on each piece with the values in force
// there. The framework's VST3 and LV2 wrappers apply changes once a block, so
// their output differs from the CLAP's under automation within a block.

#pragma once

#include "Editor.h"
#include "Identity.h"
#include "Params.h"
#include "TesselAudioProcessor.h"

#include <clap/clap.h>

#include <memory>

namespace corvantis::clap
{

extern const clap_plugin_descriptor_t descriptor;

class Plugin
{
public:
    // [thread-safe], as create_plugin
    explicit Plugin (const clap_host_t& hostToUse);
    // [main-thread]
    ~Plugin();

    const clap_plugin_t* getPlugin() const noexcept { return &plugin; }
    static Plugin& get (const clap_plugin_t* p) noexcept { return *static_cast<Plugin*> (p->plugin_data); }

    const clap_host_t& host;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceInitialiser;
    std::unique_ptr<TesselAudioProcessor> processor; // null until init succeeds
    Parameters parameters;
    std::unique_ptr<EditorWindowing> windowing; // null when the host cannot hold an editor
    std::unique_ptr<Editor> editor;
    const clap_host_preset_load_t* hostPresetLoad = nullptr;
    bool active = false;

private:
    // [main-thread]
    bool init();
    // [main-thread & !active]
    bool activate (double rate, uint32_t maxFrames);
    // [main-thread & active]
    void deactivate();
    // [main-thread]
    static const void* extension (const char* id);

    // Process.cpp. [audio-thread & active]
    void reset() noexcept;
    clap_process_status process (const clap_process_t* p) noexcept;
    void processPiece (float* const* out, uint32_t start, uint32_t length) noexcept;

    clap_plugin_t plugin {};
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    uint32_t maxBlock = 0;
};

// The extensions, each defined in the file of its part.
extern const clap_plugin_audio_ports_t audioPortsExtension;
extern const clap_plugin_latency_t latencyExtension;
extern const clap_plugin_tail_t tailExtension;
extern const clap_plugin_state_t stateExtension;
extern const clap_plugin_preset_load_t presetLoadExtension;

} // namespace corvantis::clap
