// The application: the framework's StandaloneFilterApp with what it lacks in
// this version. With no display it runs the audio host alone instead of
// crashing on the missing screen; on Linux SIGTERM and SIGINT reach it as a
// quit request from the system, so the state is stored before it exits; the
// settings file is one that a failed write cannot destroy; and "Load a saved
// state..." reads only what can be a state file.
//
// The framework defines StandaloneFilterApp only in its own source file, and
// only when no custom app is configured. This target configures one (so the
// wrapper does not define the class too), and the class is compiled here once.

#undef JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP
#define JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP 0
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterApp.cpp>

#include "SafeSettingsFile.h"
#include "StateFile.h"

#if JUCE_LINUX || JUCE_BSD
 #include "QuitSignals.h"
#endif

namespace
{

/** The framework's window, whose "Options" menu loads states through StateFile. */
class CorvantisWindow final : public juce::StandaloneFilterWindow
{
public:
    using StandaloneFilterWindow::StandaloneFilterWindow;

private:
    // The "Options" button: the framework's menu, with item 3 handled here.
    void buttonClicked (juce::Button*) override
    {
        juce::PopupMenu m;
        m.addItem (1, TRANS ("Audio/MIDI Settings..."));
        m.addSeparator();
        m.addItem (2, TRANS ("Save current state..."));
        m.addItem (3, TRANS ("Load a saved state..."));
        m.addSeparator();
        m.addItem (4, TRANS ("Reset to default state"));

        m.showMenuAsync (juce::PopupMenu::Options(), [safeThis = SafePointer<CorvantisWindow> (this)] (int result)
        {
            if (safeThis == nullptr || result == 0)
                return;

            if (result == 3)
                safeThis->askUserToLoadState();
            else
                safeThis->handleMenuResult (result);
        });
    }

    void askUserToLoadState()
    {
        auto& holder = *pluginHolder;
        holder.stateFileChooser = std::make_unique<juce::FileChooser> (TRANS ("Load a saved state"), holder.getLastFile());

        holder.stateFileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                              [&holder] (const juce::FileChooser& chooser)
        {
            if (chooser.getResult() == juce::File())
                return;

            holder.setLastFile (chooser);

            juce::MemoryBlock data;

            if (StateFile::read (chooser.getResult(), data))
                holder.processor->setStateInformation (data.getData(), (int) data.getSize());
            else
                juce::AlertWindow::showMessageBoxAsync (juce::AlertWindow::WarningIcon,
                                                        TRANS ("Error whilst loading"),
                                                        TRANS ("Couldn't read from the specified file!"));
        });
    }
};

class CorvantisApp final : public juce::StandaloneFilterApp
{
public:
    void initialise (const juce::String& commandLine) override
    {
       #if JUCE_LINUX || JUCE_BSD
        quitSignals = std::make_unique<QuitSignals> ([this] { systemRequestedQuit(); });
       #endif

        // The same file, options and all-users fallback as the framework's user settings.
        settings = std::make_unique<SafeSettingsFile> (appProperties.getStorageParameters());
        settings->setFallbackPropertySet (appProperties.getCommonSettings (false));

        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr)
        {
            StandaloneFilterApp::initialise (commandLine);
            return;
        }

        windowlessHost = std::make_unique<juce::StandalonePluginHolder> (settings.get(), false);
    }

    juce::StandaloneFilterWindow* createWindow() override
    {
        return new CorvantisWindow (getApplicationName(),
                                    juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                                    settings.get(),
                                    false);
    }

    void shutdown() override
    {
        windowlessHost = nullptr;
        StandaloneFilterApp::shutdown();
        settings = nullptr;

       #if JUCE_LINUX || JUCE_BSD
        quitSignals = nullptr;
       #endif
    }

    void systemRequestedQuit() override
    {
        if (windowlessHost != nullptr)
            windowlessHost->savePluginState();

        StandaloneFilterApp::systemRequestedQuit();
    }

private:
    std::unique_ptr<SafeSettingsFile> settings;
    std::unique_ptr<juce::StandalonePluginHolder> windowlessHost;

   #if JUCE_LINUX || JUCE_BSD
    std::unique_ptr<QuitSignals> quitSignals;
   #endif
};

} // namespace

juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new CorvantisApp();
}
