// Corvantis as a CLAP plug-in: the entry, the factory and one plug-in that
// runs the same TesselAudioProcessor as the other formats, written against
// the CLAP C API (the framework has no CLAP client).
//
// Threads, as CLAP names them: the main thread creates, activates, loads and
// saves; the audio thread processes, and flushes parameters while active.
// Parameter events take effect at the start of the block they arrive in (the
// last value of a parameter wins), as a change between blocks does in the
// other formats; the output is processBlock's for the same values. The audio
// thread sets a value through the parameter's and the value-tree state's
// atomics only; the main thread then tells the parameter's listeners and the
// state tree, which take locks and may allocate.
//
// The editor is the framework's generic editor, as in the VST3, embedded in
// the host's window. A change made in it reaches the host as parameter events
// (gesture, value, gesture end) from the next process or flush, which the
// plug-in asks for. On Linux the framework's message loop runs on the host's
// main thread: its file descriptors (the X connection and the message queue)
// are handed to the host through posix-fd-support while the editor is open.

#include "Parameters.h"
#include "TesselAudioProcessor.h"

#include <clap/clap.h>

#if JUCE_LINUX || JUCE_BSD
 #include <juce_events/native/juce_linux_EventLoopInternal.h>
#endif

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#if JUCE_WINDOWS
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #include <windows.h>

namespace juce
{
    // The framework's own, which its plug-in wrappers use too: a window's
    // physical pixels per logical one.
    double getScaleFactorForWindow (HWND);
}
#endif

namespace
{

constexpr const char* pluginId = "com.tesselstudios.corvantis";

constexpr const char* features[] = { CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, CLAP_PLUGIN_FEATURE_EQUALIZER,
                                     CLAP_PLUGIN_FEATURE_DISTORTION, CLAP_PLUGIN_FEATURE_STEREO, nullptr };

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

// The parameters' CLAP ids, which hosts keep in their sessions: the index in
// this list, which only ever grows at its end.
constexpr std::array<const char*, 8> parameterOrder { ParameterIDs::input, ParameterIDs::low,   ParameterIDs::mid,
                                                      ParameterIDs::high,  ParameterIDs::drive, ParameterIDs::width,
                                                      ParameterIDs::mix,   ParameterIDs::output };

constexpr juce::int64 maxStateBytes = 16 * 1024 * 1024;

class ClapPlugin : private juce::AudioProcessorListener,
                  #if JUCE_LINUX || JUCE_BSD
                   private juce::LinuxEventLoopInternal::Listener,
                  #endif
                   private juce::ComponentListener
{
public:
    explicit ClapPlugin (const clap_host_t* hostToUse) : host (hostToUse)
    {
        plugin.desc = &descriptor;
        plugin.plugin_data = this;
        plugin.init = [] (const clap_plugin_t* p) { return get (p).init(); };
        plugin.destroy = [] (const clap_plugin_t* p) { delete &get (p); };
        plugin.activate = [] (const clap_plugin_t* p, double rate, uint32_t, uint32_t maxFrames) { return get (p).activate (rate, maxFrames); };
        plugin.deactivate = [] (const clap_plugin_t* p) { get (p).deactivate(); };
        plugin.start_processing = [] (const clap_plugin_t* p) { return get (p).active; };
        plugin.stop_processing = [] (const clap_plugin_t*) {};
        plugin.reset = [] (const clap_plugin_t* p) { get (p).reset(); };
        plugin.process = [] (const clap_plugin_t* p, const clap_process_t* process) { return get (p).process (process); };
        plugin.get_extension = [] (const clap_plugin_t*, const char* id) { return extension (id); };
        plugin.on_main_thread = [] (const clap_plugin_t* p) { get (p).tellListeners(); };
    }

    ~ClapPlugin() override
    {
        destroyEditor();

        if (processor != nullptr)
            processor->removeListener (this);
    }

    const clap_plugin_t* getPlugin() const noexcept     { return &plugin; }

private:
    static ClapPlugin& get (const clap_plugin_t* p)     { return *static_cast<ClapPlugin*> (p->plugin_data); }

    bool init()
    {
        // On the main thread, which the framework then takes as its message
        // thread; the host may create plug-ins on any thread.
        juceInitialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        processor = std::make_unique<TesselAudioProcessor>();
        processor->enableAllBuses();

        for (size_t i = 0; i < parameterOrder.size(); ++i)
        {
            parameters[i] = dynamic_cast<juce::RangedAudioParameter*> (processor->parameterState.getParameter (parameterOrder[i]));
            rawValues[i] = processor->parameterState.getRawParameterValue (parameterOrder[i]);

            if (parameters[i] == nullptr || rawValues[i] == nullptr)
                return false;
        }

        hostParams = static_cast<const clap_host_params_t*> (host->get_extension (host, CLAP_EXT_PARAMS));
        hostGui = static_cast<const clap_host_gui_t*> (host->get_extension (host, CLAP_EXT_GUI));
       #if JUCE_LINUX || JUCE_BSD
        hostFds = static_cast<const clap_host_posix_fd_support_t*> (host->get_extension (host, CLAP_EXT_POSIX_FD_SUPPORT));
       #endif
        processor->addListener (this);
        return true;
    }

    bool activate (double rate, uint32_t maxFrames)
    {
        if (processor == nullptr || active || rate <= 0.0 || maxFrames == 0 || maxFrames > (uint32_t) std::numeric_limits<int>::max())
            return false;

        processor->setRateAndBufferSizeDetails (rate, (int) maxFrames);
        processor->prepareToPlay (rate, (int) maxFrames);
        maxBlock = maxFrames;
        active = true;
        return true;
    }

    void deactivate()
    {
        if (! active)
            return;

        active = false;
        processor->releaseResources();
        tellListeners();
    }

    //==============================================================================
    // The audio thread.

    /** Clears the filters' memory, as a start from silence; the parameters
        keep their values. */
    void reset() noexcept
    {
        if (processor != nullptr)
            corvantis::resetEqualiserBank (processor->filterSections);
    }

    static bool isStereo (const clap_audio_buffer_t& buffer) noexcept
    {
        return buffer.channel_count >= 2 && buffer.data32 != nullptr
            && buffer.data32[0] != nullptr && buffer.data32[1] != nullptr;
    }

    clap_process_status process (const clap_process_t* p) noexcept
    {
        if (! active || p == nullptr || p->frames_count > maxBlock
            || p->audio_inputs_count < 1 || p->audio_outputs_count < 1
            || p->audio_inputs == nullptr || p->audio_outputs == nullptr
            || ! isStereo (p->audio_inputs[0]) || ! isStereo (p->audio_outputs[0]))
            return CLAP_PROCESS_ERROR;

        applyEvents (p->in_events);

        float* const* out = p->audio_outputs[0].data32;
        for (int channel = 0; channel < 2; ++channel)
            if (p->audio_inputs[0].data32[channel] != out[channel])
                std::memmove (out[channel], p->audio_inputs[0].data32[channel], sizeof (float) * p->frames_count);

        buffer.setDataToReferTo (out, 2, (int) p->frames_count);
        processor->processBlock (buffer, midi);
        sendEditorChanges (p->out_events);
        return CLAP_PROCESS_CONTINUE;
    }

    /** Sets each parameter that an event names, through atomics only, and asks
        the host to call the main thread, which tells the rest. */
    void applyEvents (const clap_input_events_t* events) noexcept
    {
        if (events == nullptr || events->size == nullptr || events->get == nullptr)
            return;

        uint32_t changed = 0;

        for (uint32_t i = 0, n = events->size (events); i < n; ++i)
        {
            const auto* header = events->get (events, i);

            if (header == nullptr || header->space_id != CLAP_CORE_EVENT_SPACE_ID || header->type != CLAP_EVENT_PARAM_VALUE
                || header->size < sizeof (clap_event_param_value_t))
                continue;

            const auto* event = reinterpret_cast<const clap_event_param_value_t*> (header);

            if (event->param_id < parameters.size() && std::isfinite (event->value))
            {
                auto& parameter = *parameters[event->param_id];
                // What the value-tree state stores for a change: the
                // normalised value, snapped, in the parameter's units.
                parameter.setValue (parameter.convertTo0to1 ((float) event->value));
                rawValues[event->param_id]->store (parameter.convertFrom0to1 (parameter.getValue()));
                changed |= 1u << event->param_id;
            }
        }

        if (changed != 0)
        {
            changedOnAudioThread.fetch_or (changed);
            if (host->request_callback != nullptr)
                host->request_callback (host);
        }
    }

    //==============================================================================
    // The main thread.

    /** Tells the listeners of each parameter the audio thread has set (the
        editor among them), and writes the value into the state tree, which a
        save reads. Host values flow one way: the value-tree state is not told
        of that write, because it would set the parameter back to the value
        written if the audio thread had stored a newer one meanwhile, and the
        host's last point of a ramp would be lost. */
    void tellListeners()
    {
        if (processor == nullptr)
            return;

        const auto changed = changedOnAudioThread.exchange (0);
        const juce::ScopedValueSetter<bool> fromHost (changingForHost, true);
        // The state is privately a listener of its own tree; a C-style cast
        // may name that base.
        auto* stateAsListener = (juce::ValueTree::Listener*) &processor->parameterState;

        for (uint32_t i = 0; i < parameters.size(); ++i)
        {
            if ((changed & (1u << i)) == 0)
                continue;

            auto& parameter = *parameters[i];
            parameter.sendValueChangedMessageToListeners (parameter.getValue());

            auto child = processor->parameterState.state.getChildWithProperty ("id", parameter.getParameterID());
            if (child.isValid())
                child.setPropertyExcludingListener (stateAsListener, "value",
                                                    parameter.convertFrom0to1 (parameter.getValue()), nullptr);
        }
    }

    static const void* extension (const char* id)
    {
        if (std::strcmp (id, CLAP_EXT_AUDIO_PORTS) == 0)    return &audioPorts;
        if (std::strcmp (id, CLAP_EXT_PARAMS) == 0)         return &params;
        if (std::strcmp (id, CLAP_EXT_STATE) == 0)          return &state;
        if (std::strcmp (id, CLAP_EXT_LATENCY) == 0)        return &latency;
        if (std::strcmp (id, CLAP_EXT_TAIL) == 0)           return &tail;
        if (std::strcmp (id, CLAP_EXT_GUI) == 0)            return &gui;
       #if JUCE_LINUX || JUCE_BSD
        if (std::strcmp (id, CLAP_EXT_POSIX_FD_SUPPORT) == 0) return &posixFds;
       #endif
        return nullptr;
    }

    static const clap_plugin_audio_ports_t audioPorts;
    static const clap_plugin_params_t params;
    static const clap_plugin_state_t state;
    static const clap_plugin_latency_t latency;
    static const clap_plugin_tail_t tail;
    static const clap_plugin_gui_t gui;
   #if JUCE_LINUX || JUCE_BSD
    static const clap_plugin_posix_fd_support_t posixFds;
   #endif

    juce::RangedAudioParameter* parameterFor (clap_id id) const noexcept
    {
        return id < parameters.size() ? parameters[id] : nullptr;
    }

    bool getInfo (uint32_t index, clap_param_info_t* info) const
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

    bool getValue (clap_id id, double* value) const
    {
        if (parameterFor (id) == nullptr || value == nullptr)
            return false;

        *value = rawValues[id]->load();
        return true;
    }

    /** The value as the generic editor shows it, with its unit: "6.0 %". */
    bool valueToText (clap_id id, double value, char* text, uint32_t capacity) const
    {
        auto* parameter = parameterFor (id);
        if (parameter == nullptr || text == nullptr || capacity == 0 || ! std::isfinite (value))
            return false;

        const auto shown = parameter->getText (parameter->convertTo0to1 ((float) value), 0) + parameter->getLabel();
        shown.copyToUTF8 (text, capacity);
        return true;
    }

    /** A number, with or without the unit after it. */
    bool textToValue (clap_id id, const char* text, double* value) const
    {
        auto* parameter = parameterFor (id);
        if (parameter == nullptr || text == nullptr || value == nullptr)
            return false;

        const auto trimmed = juce::String::fromUTF8 (text).trim();
        const auto number = trimmed.initialSectionContainingOnly ("+-0123456789.eE");
        const auto unit = trimmed.substring (number.length()).trim();

        if (number.isEmpty() || ! number.containsAnyOf ("0123456789")
            || (unit.isNotEmpty() && unit != parameter->getLabel().trim()))
            return false;

        const auto parsed = number.getDoubleValue();
        if (! std::isfinite (parsed))
            return false;

        *value = parameter->convertFrom0to1 (parameter->convertTo0to1 ((float) parsed));
        return true;
    }

    void flush (const clap_input_events_t* events, const clap_output_events_t* out)
    {
        if (processor == nullptr)
            return;

        applyEvents (events);
        sendEditorChanges (out);

        // An inactive plug-in is flushed on the main thread, which can tell
        // the listeners at once; an active one on the audio thread.
        if (! active)
            tellListeners();
    }

    bool save (const clap_ostream_t* stream)
    {
        if (processor == nullptr || stream == nullptr || stream->write == nullptr)
            return false;

        tellListeners();
        juce::MemoryBlock blob;
        processor->getStateInformation (blob);

        for (size_t done = 0; done < blob.getSize();)
        {
            const auto n = stream->write (stream, static_cast<const char*> (blob.getData()) + done, blob.getSize() - done);
            if (n <= 0)
                return false;
            done += (size_t) n;
        }

        return true;
    }

    /** Reads the whole stream, at most a size no state of ours comes near,
        and hands it to the processor, which keeps its values and says so when
        the bytes are no state of its. */
    bool load (const clap_istream_t* stream)
    {
        if (processor == nullptr || stream == nullptr || stream->read == nullptr)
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

        tellListeners();
        bool taken = false;

        {
            const juce::ScopedValueSetter<bool> fromHost (changingForHost, true);
            taken = processor->loadState (blob.getData(), (int) blob.getDataSize());
        }

        if (taken && hostParams != nullptr && hostParams->rescan != nullptr)
            hostParams->rescan (host, CLAP_PARAM_RESCAN_VALUES);

        return taken;
    }

    //==============================================================================
    // Changes made in the editor, on the main thread, queued for the host.

    struct EditorChange
    {
        uint16_t type;
        clap_id id;
        double value;
    };

    void queueForHost (int index, uint16_t type, float normalised)
    {
        if (changingForHost)
            return;

        auto* changed = processor->getParameters()[index];
        const auto found = std::find (parameters.begin(), parameters.end(), changed);
        if (found == parameters.end())
            return;

        const auto id = (clap_id) std::distance (parameters.begin(), found);
        const auto write = editorChanges.write (1);

        // A host that never drains the queue loses changes past its end, not
        // the values themselves, which the plug-in holds.
        if (write.blockSize1 == 1)
            editorChangeSlots[(size_t) write.startIndex1] = { type, id, (*found)->convertFrom0to1 (normalised) };

        if (hostParams != nullptr && hostParams->request_flush != nullptr)
            hostParams->request_flush (host);
    }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        queueForHost (index, CLAP_EVENT_PARAM_VALUE, value);
    }

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        queueForHost (index, CLAP_EVENT_PARAM_GESTURE_BEGIN, 0.0f);
    }

    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        queueForHost (index, CLAP_EVENT_PARAM_GESTURE_END, 0.0f);
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    /** Hands the queued changes to the host, in the thread that processes or
        flushes: no allocation and no lock. */
    void sendEditorChanges (const clap_output_events_t* out) noexcept
    {
        if (out == nullptr || out->try_push == nullptr)
            return;

        editorChanges.read (editorChanges.getNumReady()).forEach ([&] (int slot)
        {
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
    // The editor.

    bool isApiSupported (const char* api, bool floating) const
    {
        if (api == nullptr || floating)
            return false;

       #if JUCE_WINDOWS
        return std::strcmp (api, CLAP_WINDOW_API_WIN32) == 0;
       #elif JUCE_LINUX || JUCE_BSD
        return std::strcmp (api, CLAP_WINDOW_API_X11) == 0;
       #else
        return false;
       #endif
    }

    bool createEditor (const char* api, bool floating)
    {
        if (processor == nullptr || editor != nullptr || ! isApiSupported (api, floating))
            return false;

       #if JUCE_LINUX || JUCE_BSD
        // Without the host's loop for our descriptors, nothing would ever paint.
        if (hostFds == nullptr || hostFds->register_fd == nullptr || hostFds->unregister_fd == nullptr)
            return false;
       #endif

        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        editor.reset (processor->createEditorIfNeeded());
        if (editor == nullptr)
            return false;

        holder = std::make_unique<juce::Component>();
        holder->setOpaque (true);
        holder->addAndMakeVisible (*editor);
        fitToScale();
        editor->addComponentListener (this);
       #if JUCE_LINUX || JUCE_BSD
        juce::LinuxEventLoopInternal::registerLinuxEventLoopListener (*this);
        fdCallbacksChanged();
       #endif
        return true;
    }

    void destroyEditor()
    {
        if (editor == nullptr)
            return;

        editor->removeComponentListener (this);
        holder.reset();
        editor.reset();
       #if JUCE_WINDOWS
        parentWindow = nullptr;
       #endif
       #if JUCE_LINUX || JUCE_BSD
        juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this);
        fdCallbacksChanged();
       #endif
    }

    /** Physical pixels per logical one, which CLAP's win32 sizes are in: the
        host's, when it says, or else its window's. The framework scales no
        plug-in window by itself on Windows, and keeps plug-in editors at
        scale 1 on X11.
    */
    double editorScale() const
    {
       #if JUCE_WINDOWS
        if (hostScale > 0.0)
            return hostScale;

        if (parentWindow != nullptr)
            return juce::getScaleFactorForWindow (parentWindow);

        // Before the host has a window: the screen's, as the host sees it.
        const auto screen = GetDC (nullptr);
        const auto dpi = GetDeviceCaps (screen, LOGPIXELSX);
        ReleaseDC (nullptr, screen);
        return dpi > 0 ? dpi / 96.0 : 1.0;
       #else
        return 1.0;
       #endif
    }

    /** The editor at the scale, and the window the host holds around it. */
    void fitToScale()
    {
        const auto scale = editorScale();

        if (! juce::approximatelyEqual ((double) editor->getTransform().mat00, scale))
            editor->setScaleFactor ((float) scale);

        holder->setSize (juce::roundToInt (editor->getWidth() * scale), juce::roundToInt (editor->getHeight() * scale));
    }

    bool setEditorScale (double scale)
    {
       #if JUCE_WINDOWS
        if (! std::isfinite (scale) || scale <= 0.0)
            return false;

        hostScale = scale;

        if (editor != nullptr)
            fitToScale();

        return true;
       #else
        juce::ignoreUnused (scale);
        return false;
       #endif
    }

    bool getEditorSize (uint32_t* width, uint32_t* height) const
    {
        if (holder == nullptr || width == nullptr || height == nullptr)
            return false;

        *width = (uint32_t) holder->getWidth();
        *height = (uint32_t) holder->getHeight();
        return true;
    }

    bool adjustEditorSize (uint32_t* width, uint32_t* height) const
    {
        if (editor == nullptr || width == nullptr || height == nullptr || ! editor->isResizable())
            return false;

        if (auto* constrainer = editor->getConstrainer())
        {
            const auto scale = editorScale();
            const auto fit = [scale] (uint32_t size, int low, int high)
            {
                return (uint32_t) juce::roundToInt (juce::jlimit (low, high, juce::roundToInt (std::min<uint32_t> (size, 1u << 16) / scale)) * scale);
            };
            *width = fit (*width, constrainer->getMinimumWidth(), constrainer->getMaximumWidth());
            *height = fit (*height, constrainer->getMinimumHeight(), constrainer->getMaximumHeight());
        }

        return true;
    }

    bool setEditorSize (uint32_t width, uint32_t height)
    {
        auto adjustedWidth = width, adjustedHeight = height;
        if (! adjustEditorSize (&adjustedWidth, &adjustedHeight) || adjustedWidth != width || adjustedHeight != height)
            return false;

        const juce::ScopedValueSetter<bool> fromHost (resizingForHost, true);
        const auto scale = editorScale();
        editor->setSize (juce::roundToInt (width / scale), juce::roundToInt (height / scale));
        fitToScale();
        return true;
    }

    /** The editor resized itself: the host's window follows. */
    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override
    {
        if (! wasResized || resizingForHost)
            return;

        fitToScale();

        if (hostGui != nullptr && hostGui->request_resize != nullptr)
            hostGui->request_resize (host, (uint32_t) holder->getWidth(), (uint32_t) holder->getHeight());
    }

    bool setEditorParent (const clap_window_t* window)
    {
        if (editor == nullptr || window == nullptr || ! isApiSupported (window->api, false))
            return false;

       #if JUCE_WINDOWS
        auto* native = (void*) window->win32;
        parentWindow = (HWND) native;
       #else
        auto* native = (void*) (uintptr_t) window->x11;
       #endif
        if (native == nullptr)
            return false;

        // The host's window may be on a screen of another scale than the
        // one it was sized for.
        const auto sizedFor = holder->getBounds();
        fitToScale();
        holder->addToDesktop (0, native);

        if (holder->getBounds() != sizedFor && hostGui != nullptr && hostGui->request_resize != nullptr)
            hostGui->request_resize (host, (uint32_t) holder->getWidth(), (uint32_t) holder->getHeight());

        return true;
    }

    bool showEditor (bool shouldShow)
    {
        if (editor == nullptr)
            return false;

        holder->setVisible (shouldShow);
        return true;
    }

   #if JUCE_LINUX || JUCE_BSD
    /** Keeps the host watching exactly the framework's descriptors while the
        editor is open, and none after. */
    void fdCallbacksChanged() override
    {
        std::vector<int> wanted;
        if (editor != nullptr)
            wanted = juce::LinuxEventLoopInternal::getRegisteredFds();

        for (auto fd : std::vector<int> (fdsWithHost))
            if (std::find (wanted.begin(), wanted.end(), fd) == wanted.end())
            {
                hostFds->unregister_fd (host, fd);
                fdsWithHost.erase (std::find (fdsWithHost.begin(), fdsWithHost.end(), fd));
            }

        for (auto fd : wanted)
            if (std::find (fdsWithHost.begin(), fdsWithHost.end(), fd) == fdsWithHost.end()
                && hostFds->register_fd (host, fd, CLAP_POSIX_FD_READ))
                fdsWithHost.push_back (fd);
    }
   #endif

    clap_plugin_t plugin {};
    const clap_host_t* host;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceInitialiser;
    std::unique_ptr<TesselAudioProcessor> processor;
    std::array<juce::RangedAudioParameter*, parameterOrder.size()> parameters {};
    std::array<std::atomic<float>*, parameterOrder.size()> rawValues {};
    std::atomic<uint32_t> changedOnAudioThread { 0 };
    const clap_host_params_t* hostParams = nullptr;
    const clap_host_gui_t* hostGui = nullptr;
    bool changingForHost = false;

    juce::AbstractFifo editorChanges { 1024 };
    std::array<EditorChange, 1024> editorChangeSlots {};
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<juce::Component> holder; // on the host's window; destroyed before the editor
    bool resizingForHost = false;
   #if JUCE_WINDOWS
    double hostScale = 0.0;
    HWND parentWindow = nullptr;
   #endif
   #if JUCE_LINUX || JUCE_BSD
    const clap_host_posix_fd_support_t* hostFds = nullptr;
    std::vector<int> fdsWithHost;
   #endif
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    uint32_t maxBlock = 0;
    bool active = false;
};

const clap_plugin_audio_ports_t ClapPlugin::audioPorts {
    [] (const clap_plugin_t*, bool) -> uint32_t { return 1; },
    [] (const clap_plugin_t*, uint32_t index, bool isInput, clap_audio_port_info_t* info)
    {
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

const clap_plugin_params_t ClapPlugin::params {
    [] (const clap_plugin_t*) -> uint32_t { return (uint32_t) parameterOrder.size(); },
    [] (const clap_plugin_t* p, uint32_t index, clap_param_info_t* info) { return get (p).getInfo (index, info); },
    [] (const clap_plugin_t* p, clap_id id, double* value) { return get (p).getValue (id, value); },
    [] (const clap_plugin_t* p, clap_id id, double value, char* text, uint32_t capacity) { return get (p).valueToText (id, value, text, capacity); },
    [] (const clap_plugin_t* p, clap_id id, const char* text, double* value) { return get (p).textToValue (id, text, value); },
    [] (const clap_plugin_t* p, const clap_input_events_t* in, const clap_output_events_t* out) { get (p).flush (in, out); }
};

const clap_plugin_state_t ClapPlugin::state {
    [] (const clap_plugin_t* p, const clap_ostream_t* stream) { return get (p).save (stream); },
    [] (const clap_plugin_t* p, const clap_istream_t* stream) { return get (p).load (stream); }
};

// Both are answered by the processor, which has no latency and no tail.
const clap_plugin_latency_t ClapPlugin::latency {
    [] (const clap_plugin_t* p)
    {
        auto& processor = get (p).processor;
        return processor != nullptr ? (uint32_t) processor->getLatencySamples() : 0u;
    }
};

const clap_plugin_tail_t ClapPlugin::tail {
    [] (const clap_plugin_t* p)
    {
        auto& processor = get (p).processor;
        return processor != nullptr ? (uint32_t) std::ceil (processor->getTailLengthSeconds() * processor->getSampleRate()) : 0u;
    }
};

const clap_plugin_gui_t ClapPlugin::gui {
    [] (const clap_plugin_t* p, const char* api, bool floating) { return get (p).isApiSupported (api, floating); },
    [] (const clap_plugin_t*, const char** api, bool* floating)
    {
        if (api == nullptr || floating == nullptr)
            return false;

       #if JUCE_WINDOWS
        *api = CLAP_WINDOW_API_WIN32;
       #else
        *api = CLAP_WINDOW_API_X11;
       #endif
        *floating = false;
        return true;
    },
    [] (const clap_plugin_t* p, const char* api, bool floating) { return get (p).createEditor (api, floating); },
    [] (const clap_plugin_t* p) { get (p).destroyEditor(); },
    [] (const clap_plugin_t* p, double scale) { return get (p).setEditorScale (scale); },
    [] (const clap_plugin_t* p, uint32_t* width, uint32_t* height) { return get (p).getEditorSize (width, height); },
    [] (const clap_plugin_t* p) { return get (p).editor != nullptr && get (p).editor->isResizable(); },
    [] (const clap_plugin_t* p, clap_gui_resize_hints_t* hints)
    {
        if (hints == nullptr || get (p).editor == nullptr || ! get (p).editor->isResizable())
            return false;

        *hints = { true, true, false, 1, 1 };
        return true;
    },
    [] (const clap_plugin_t* p, uint32_t* width, uint32_t* height) { return get (p).adjustEditorSize (width, height); },
    [] (const clap_plugin_t* p, uint32_t width, uint32_t height) { return get (p).setEditorSize (width, height); },
    [] (const clap_plugin_t* p, const clap_window_t* window) { return get (p).setEditorParent (window); },
    [] (const clap_plugin_t*, const clap_window_t*) { return false; },
    [] (const clap_plugin_t*, const char*) {},
    [] (const clap_plugin_t* p) { return get (p).showEditor (true); },
    [] (const clap_plugin_t* p) { return get (p).showEditor (false); }
};

#if JUCE_LINUX || JUCE_BSD
const clap_plugin_posix_fd_support_t ClapPlugin::posixFds {
    [] (const clap_plugin_t*, int fd, clap_posix_fd_flags_t) { juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd); }
};
#endif

//==============================================================================
const clap_plugin_factory_t factory {
    [] (const clap_plugin_factory_t*) -> uint32_t { return 1; },
    [] (const clap_plugin_factory_t*, uint32_t index) { return index == 0 ? &descriptor : nullptr; },
    [] (const clap_plugin_factory_t*, const clap_host_t* host, const char* id) -> const clap_plugin_t*
    {
        if (host == nullptr || id == nullptr || std::strcmp (id, pluginId) != 0 || ! clap_version_is_compatible (host->clap_version))
            return nullptr;

        return (new ClapPlugin (host))->getPlugin();
    }
};

bool initialiseModule()
{
   #if JUCE_WINDOWS
    // The framework registers its window classes with this module's handle.
    HMODULE thisModule = nullptr;
    if (GetModuleHandleExW (GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR> (&initialiseModule), &thisModule))
        juce::Process::setCurrentModuleInstanceHandle (thisModule);
   #endif
    return true;
}

} // namespace

extern "C" CLAP_EXPORT const clap_plugin_entry_t clap_entry {
    CLAP_VERSION_INIT,
    [] (const char*) { return initialiseModule(); },
    [] () {},
    [] (const char* id) -> const void* { return id != nullptr && std::strcmp (id, CLAP_PLUGIN_FACTORY_ID) == 0 ? &factory : nullptr; }
};
