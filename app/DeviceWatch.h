#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <functional>

/** Watches the audio host's device from the message thread.

    It notices when the device stops, fails, stalls or never opened, tries the
    setup the user chose again about every two seconds while it is away, and
    keeps that choice, so that a fallback device or no device at all is never
    stored in its place. Only a choice made in the audio settings replaces it.

    The audio callback gains a counter and nothing else: the watch is one more
    callback of the device manager, whose output of negative zeros leaves the
    sum the manager forms bit for bit as it was.
*/
class DeviceWatch final : private juce::AudioIODeviceCallback,
                          private juce::ChangeListener,
                          private juce::Timer
{
public:
    /** Starts watching; chosenSetup is the saved "DEVICESETUP" element, or
        null when any device will do. The channel counts are those the host
        opens the device with. */
    DeviceWatch (juce::AudioDeviceManager&, const juce::XmlElement* chosenSetup,
                 int numInputChannels, int numOutputChannels);

    ~DeviceWatch() override;

    /** The setup to store: the user's choice, or null when none was made. */
    std::unique_ptr<juce::XmlElement> getChosenSetup() const;

    /** True while the chosen device does not run. */
    bool isDeviceLost() const noexcept { return lost; }

    /** The name of the chosen device, as the user knows it. */
    juce::String getDeviceName() const;

    /** Called when the device is lost and when it runs again. */
    std::function<void()> onLostChanged;

    /** How long the callbacks may pause before the device counts as stalled
        (callbacks far faster than the device's rate count as failed too). */
    static constexpr juce::uint32 stallMs = 3000;

    /** How often a lost device is tried again. */
    static constexpr juce::uint32 retryMs = 2000;

private:
    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const*, int, int,
                                           const juce::AudioIODeviceCallbackContext&) override;
    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}

    void changeListenerCallback (juce::ChangeBroadcaster*) override { check(); }
    void timerCallback() override { check(); }

    void check();
    void adoptUserChoice();
    bool isRunning();
    bool runsChosenDevice() const;
    void tryToReopen (bool somethingRuns);

    juce::AudioDeviceManager& manager;
    std::unique_ptr<juce::XmlElement> chosen;
    const int numInputs, numOutputs;

    std::atomic<juce::uint32> callbackCount { 0 };
    juce::uint32 lastCount = 0, lastProgressTime = 0, nextRetryTime = 0, rateStartCount = 0, rateStartTime = 0;
    juce::AudioIODevice* lastDevice = nullptr;
    bool lost = false, reopening = false, racing = false;

    JUCE_DECLARE_NON_COPYABLE (DeviceWatch)
};
