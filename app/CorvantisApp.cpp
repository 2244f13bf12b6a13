// The application: the framework's StandaloneFilterApp with what it lacks in
// this version. With no display it runs the audio host alone instead of
// crashing on the missing screen; on Linux SIGTERM and SIGINT reach it as a
// quit request from the system, so the state is stored before it exits; the
// settings file is one that a failed write cannot destroy; "Load a saved
// state..." reads only what can be a state file, and opens first where the
// factory presets are; and a lost audio device is shown, tried again until it
// returns, and never stored over the user's choice.
//
// The framework defines StandaloneFilterApp only in its own source file, and
// only when no custom app is configured. This target configures one (so the
// wrapper does not define the class too), and the class is compiled here once.

#undef JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP
#define JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP 0
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterApp.cpp>

#include "DeviceWatch.h"
#include "FactoryPresetFolder.h"
#include "SafeSettingsFile.h"
#include "StateFile.h"

#include <cstdio>

#if JUCE_LINUX || JUCE_BSD
 #include "QuitSignals.h"
#endif

namespace
{

juce::String deviceLostText (const DeviceWatch& watch)
{
    return TRANS ("Audio device unavailable: ") + watch.getDeviceName()
           + juce::String (juce::CharPointer_UTF8 (" \xe2\x80\x94 ")) + TRANS ("reconnecting")
           + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));
}

// One line on standard error each time the device goes and comes back, for a
// host without a window and for logs.
void reportDevice (const DeviceWatch& watch)
{
    const auto line = watch.isDeviceLost() ? deviceLostText (watch) : TRANS ("Audio device back: ") + watch.getDeviceName();
    std::fprintf (stderr, "%s\n", line.toRawUTF8());
    std::fflush (stderr);
}

std::unique_ptr<DeviceWatch> watchDevice (juce::StandalonePluginHolder& holder, juce::PropertySet& settings)
{
    return std::make_unique<DeviceWatch> (holder.deviceManager, settings.getXmlValue ("audioSetup").get(),
                                          holder.processor->getMainBusNumInputChannels(),
                                          holder.processor->getMainBusNumOutputChannels());
}

/** The bar across the top of the window while the audio device is away: the
    same look as the framework's input-mute notice, with its settings button. */
class DeviceNotice final : public Component // the wrapper's macro for juce::Component
{
public:
    static constexpr int height = 30;

    explicit DeviceNotice (std::function<void()> openSettings)
    {
        setOpaque (true);
        text.setColour (juce::Label::textColourId, juce::Colours::black);
        settingsButton.onClick = std::move (openSettings);
        addAndMakeVisible (text);
        addAndMakeVisible (settingsButton);
    }

    void setText (const juce::String& newText) { text.setText (newText, juce::dontSendNotification); }

    void paint (juce::Graphics& g) override
    {
        auto r = getLocalBounds();
        g.setColour (juce::Colours::darkgoldenrod);
        g.fillRect (r.removeFromBottom (1));
        g.setColour (juce::Colours::lightgoldenrodyellow);
        g.fillRect (r);
    }

    void resized() override
    {
        auto r = getLocalBounds().reduced (5);
        settingsButton.setBounds (r.removeFromRight (70));
        text.setBounds (r);
    }

private:
    juce::Label text;
    juce::TextButton settingsButton { TRANS ("Settings...") };
};

/** The framework's window, whose "Options" menu loads states through StateFile,
    with a notice above its content while the audio device is away. */
class CorvantisWindow final : public juce::StandaloneFilterWindow
{
public:
    CorvantisWindow (const juce::String& title, juce::Colour background, juce::PropertySet& settings)
        : StandaloneFilterWindow (title, background, &settings, false),
          watch (watchDevice (*pluginHolder, settings))
    {
        Component::addChildComponent (notice);
        watch->onLostChanged = [this] {
            reportDevice (*watch);
            showNotice();
        };

        if (watch->isDeviceLost())
            watch->onLostChanged();
    }

    std::unique_ptr<juce::XmlElement> getChosenAudioSetup() const { return watch->getChosenSetup(); }

    juce::BorderSize<int> getContentComponentBorder() override
    {
        auto border = StandaloneFilterWindow::getContentComponentBorder();

        if (notice.isVisible())
            border.setTop (border.getTop() + DeviceNotice::height);

        return border;
    }

    void resized() override
    {
        StandaloneFilterWindow::resized();

        if (auto* content = getContentComponent())
            notice.setBounds (content->getBounds().withY (content->getY() - DeviceNotice::height).withHeight (DeviceNotice::height));
    }

private:
    void showNotice()
    {
        notice.setText (deviceLostText (*watch));

        if (notice.isVisible() == watch->isDeviceLost())
            return;

        notice.setVisible (watch->isDeviceLost());

        // The window grows or shrinks by the bar, as it does for the mute bar.
        if (auto* content = getContentComponent())
            childBoundsChanged (content);

        resized();
    }

    // The "Options" button: the framework's menu, with item 3 handled here,
    // below the button. The framework opened it at the pointer, which could
    // then rest on the first item: on a busy machine the menu was more than
    // the quarter of a second old by the time the click's release arrived,
    // and took that release as a pick of "Audio/MIDI Settings...".
    void buttonClicked (juce::Button* button) override
    {
        juce::PopupMenu m;
        m.addItem (1, TRANS ("Audio/MIDI Settings..."));
        m.addSeparator();
        m.addItem (2, TRANS ("Save current state..."));
        m.addItem (3, TRANS ("Load a saved state..."));
        m.addSeparator();
        m.addItem (4, TRANS ("Reset to default state"));

        m.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (button), [safeThis = SafePointer<CorvantisWindow> (this)] (int result) {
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

        // Until a state file has been chosen, the factory presets are where to start.
        auto start = holder.getLastFile();
        const auto presets = factoryPresetFolder();
        if (start == juce::File::getSpecialLocation (juce::File::userDocumentsDirectory) && presets.isDirectory())
            start = presets;

        holder.stateFileChooser = std::make_unique<juce::FileChooser> (TRANS ("Load a saved state"), start);

        holder.stateFileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                              [&holder] (const juce::FileChooser& chooser) {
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

    DeviceNotice notice { [this] { pluginHolder->showAudioSettingsDialog(); } };
    std::unique_ptr<DeviceWatch> watch;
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
        windowlessWatch = watchDevice (*windowlessHost, *settings);
        windowlessWatch->onLostChanged = [this] { reportDevice (*windowlessWatch); };

        if (windowlessWatch->isDeviceLost())
            reportDevice (*windowlessWatch);
    }

    juce::StandaloneFilterWindow* createWindow() override
    {
        return new CorvantisWindow (getApplicationName(),
                                    juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                                    *settings);
    }

    void shutdown() override
    {
        // The host stores the device it has open, or none; the user's choice
        // goes back over that once the host is gone.
        auto chosenSetup = windowlessWatch != nullptr ? windowlessWatch->getChosenSetup() : nullptr;

        if (auto* window = dynamic_cast<CorvantisWindow*> (mainWindow.get()))
            chosenSetup = window->getChosenAudioSetup();

        windowlessWatch = nullptr;
        windowlessHost = nullptr;
        StandaloneFilterApp::shutdown();
        settings->setValue ("audioSetup", chosenSetup.get());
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
    std::unique_ptr<DeviceWatch> windowlessWatch;

#if JUCE_LINUX || JUCE_BSD
    std::unique_ptr<QuitSignals> quitSignals;
#endif
};

} // namespace

juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new CorvantisApp();
}
