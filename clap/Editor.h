#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <clap/clap.h>

#include <memory>

namespace corvantis::clap
{

/** What differs between the platforms' windows, all on the main thread.
    EditorX11.cpp and EditorWin32.cpp each define it for theirs. */
class EditorWindowing
{
public:
    virtual ~EditorWindowing() = default;

    /** The window API the editor embeds in: CLAP_WINDOW_API_X11 or _WIN32. */
    static const char* api();

    /** Prepares the framework for this module, once it is loaded. [main-thread] */
    static void initialiseModule();

    /** The platform's extension of that id, if it has one. [thread-safe] */
    static const void* extension (const char* id);

    /** Null when the host lacks what the platform needs for an editor.
        [main-thread] */
    static std::unique_ptr<EditorWindowing> create (const clap_host_t& host);

    /** An editor has been put up, or has come down. [main-thread] */
    virtual void opened() = 0;
    virtual void closed() = 0;

    /** Physical pixels per logical one, which CLAP's sizes are in. [main-thread] */
    virtual double scale() const = 0;
    virtual bool setHostScale (double scale) = 0;

    /** The host's window as the framework takes it, or null. [main-thread] */
    virtual void* parentFor (const clap_window_t& window) = 0;
};

/** The framework's generic editor, as in the VST3, embedded in the host's
    window. Made, used and destroyed on the main thread. */
class Editor : private juce::ComponentListener
{
public:
    /** Null when the processor gives no editor. */
    static std::unique_ptr<Editor> create (const clap_host_t& host, EditorWindowing& windowing, juce::AudioProcessor& processor);
    ~Editor() override;

    static const clap_plugin_gui_t extension;

private:
    Editor (const clap_host_t&, EditorWindowing&, std::unique_ptr<juce::AudioProcessorEditor>);

    static bool isApiSupported (const char* api, bool floating);
    void fitToScale();
    void requestHostResize() const;
    bool getSize (uint32_t* width, uint32_t* height) const;
    bool adjustSize (uint32_t* width, uint32_t* height) const;
    bool setSize (uint32_t width, uint32_t height);
    bool setParent (const clap_window_t* window);
    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override;

    const clap_host_t& host;
    const clap_host_gui_t* hostGui;
    EditorWindowing& windowing;
    std::unique_ptr<juce::AudioProcessorEditor> view;
    std::unique_ptr<juce::Component> holder; // on the host's window; destroyed before the view
    bool resizingForHost = false;
};

} // namespace corvantis::clap
