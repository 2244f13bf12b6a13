#include "DeviceWatch.h"

#include <algorithm>
#include <utility>

#if JUCE_LINUX || JUCE_BSD
 #include <dlfcn.h>
#endif

namespace
{

struct DeviceNames
{
    juce::String input, output;
};

// The names as the device manager reads a "DEVICESETUP" element.
DeviceNames namesOf (const juce::XmlElement& setup)
{
    const auto both = setup.getStringAttribute ("audioDeviceName");

    if (both.isNotEmpty())
        return { both, both };

    return { setup.getStringAttribute ("audioInputDeviceName"), setup.getStringAttribute ("audioOutputDeviceName") };
}

// "<< none >>" chosen in the settings is not a lost device.
bool choseNoDevice (const juce::XmlElement* setup)
{
    if (setup == nullptr)
        return false;

    const auto names = namesOf (*setup);
    return names.input.isEmpty() && names.output.isEmpty();
}

bool isListed (juce::AudioIODeviceType& type, const DeviceNames& names)
{
    return (names.input.isEmpty() || type.getDeviceNames (true).contains (names.input))
           && (names.output.isEmpty() || type.getDeviceNames (false).contains (names.output));
}

// Looking for a JACK server that is not there makes the JACK library print
// five lines each time. The framework silences it once it has opened a JACK
// device, which a device missing since the start never was; a retry every two
// seconds must not fill the log, so this does the same. The framework loads
// the library at run time, and so does this.
void silenceJackLibrary()
{
#if JUCE_LINUX || JUCE_BSD
    static void* library = dlopen ("libjack.so.0", RTLD_LAZY);

    if (library == nullptr)
        return;

    using SetPrinter = void (*) (void (*) (const char*));

    for (auto* name : { "jack_set_error_function", "jack_set_info_function" })
        if (auto* set = reinterpret_cast<SetPrinter> (dlsym (library, name)))
            set ([] (const char*) {});
#endif
}

} // namespace

DeviceWatch::DeviceWatch (juce::AudioDeviceManager& managerToWatch, const juce::XmlElement* chosenSetup,
                          int numInputChannels, int numOutputChannels)
    : manager (managerToWatch),
      chosen (chosenSetup != nullptr && chosenSetup->hasTagName ("DEVICESETUP") ? new juce::XmlElement (*chosenSetup)
                                                                                : nullptr),
      numInputs (numInputChannels),
      numOutputs (numOutputChannels)
{
    manager.addAudioCallback (this);
    manager.addChangeListener (this);
    startTimer (500);
    check();
}

DeviceWatch::~DeviceWatch()
{
    stopTimer();
    manager.removeChangeListener (this);
    manager.removeAudioCallback (this);
}

std::unique_ptr<juce::XmlElement> DeviceWatch::getChosenSetup() const
{
    return chosen != nullptr ? std::make_unique<juce::XmlElement> (*chosen) : nullptr;
}

juce::String DeviceWatch::getDeviceName() const
{
    if (chosen != nullptr)
    {
        const auto names = namesOf (*chosen);
        const auto name = names.output.isNotEmpty() ? names.output : names.input;
        const auto type = chosen->getStringAttribute ("deviceType");
        return type.isEmpty() ? name : name.isEmpty() ? type
                                                      : name + " (" + type + ")";
    }

    if (auto* device = manager.getCurrentAudioDevice())
        return device->getName();

    return TRANS ("the default device");
}

void DeviceWatch::audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputChannels,
                                                    int numSamples, const juce::AudioIODeviceCallbackContext&)
{
    // The manager sums its callbacks' outputs: x + -0 is x for every x,
    // where +0 would turn a -0 into +0.
    for (int channel = 0; channel < numOutputChannels; ++channel)
        if (outputs[channel] != nullptr)
            std::fill (outputs[channel], outputs[channel] + numSamples, -0.0f);

    callbackCount.fetch_add (1, std::memory_order_relaxed);
}

void DeviceWatch::check()
{
    if (reopening)
        return;

    adoptUserChoice();

    const auto now = juce::Time::getMillisecondCounter();
    const auto running = isRunning();

    if ((running && runsChosenDevice()) || choseNoDevice (chosen.get()))
    {
        if (std::exchange (lost, false) && onLostChanged != nullptr)
            onLostChanged();

        return;
    }

    if (! lost)
    {
        lost = true;
        nextRetryTime = now + retryMs;

        if (onLostChanged != nullptr)
            onLostChanged();
    }

    if ((juce::int32) (now - nextRetryTime) >= 0)
    {
        nextRetryTime = now + retryMs;
        tryToReopen (running);
    }
}

void DeviceWatch::adoptUserChoice()
{
    // The manager keeps the last setup chosen on purpose (in the settings, or
    // from a saved one); a fallback to the default device leaves it alone.
    auto explicitSetup = manager.createStateXml();

    if (explicitSetup != nullptr && (chosen == nullptr || ! explicitSetup->isEquivalentTo (chosen.get(), false)))
        chosen = std::move (explicitSetup);
}

bool DeviceWatch::isRunning()
{
    const auto now = juce::Time::getMillisecondCounter();
    auto* device = manager.getCurrentAudioDevice();
    const auto count = callbackCount.load (std::memory_order_relaxed);

    if (device != lastDevice)
    {
        lastDevice = device;
        lastProgressTime = rateStartTime = now;
        rateStartCount = count;
        racing = false;
    }

    if (count != lastCount)
    {
        lastCount = count;
        lastProgressTime = now;
    }

    // A device can fail without saying so. ALSA's reports itself playing when
    // its thread has ended on a hard error; and with the sound server gone it
    // can recover from each failed write at once and go on, no longer waiting
    // for the hardware, calling back far faster than its rate.
    if (device != nullptr && now - rateStartTime >= 500)
    {
        const auto perSecond = (count - rateStartCount) * 1000.0 / (now - rateStartTime);
        const auto expected = device->getCurrentSampleRate() / juce::jmax (1, device->getCurrentBufferSizeSamples());
        racing = perSecond > 4.0 * expected + 10.0;
        rateStartTime = now;
        rateStartCount = count;
    }

    return device != nullptr && device->isOpen() && device->isPlaying() && now - lastProgressTime < stallMs
           && ! racing;
}

bool DeviceWatch::runsChosenDevice() const
{
    if (chosen == nullptr)
        return true;

    const auto type = chosen->getStringAttribute ("deviceType");

    if (type.isNotEmpty() && type != manager.getCurrentAudioDeviceType())
        return false;

    const auto names = namesOf (*chosen);
    const auto setup = manager.getAudioDeviceSetup();
    return setup.inputDeviceName == names.input && setup.outputDeviceName == names.output;
}

void DeviceWatch::tryToReopen (bool somethingRuns)
{
    auto* type = manager.getCurrentDeviceTypeObject();

    if (chosen != nullptr)
        for (auto* t : manager.getAvailableDeviceTypes())
            if (t->getTypeName() == chosen->getStringAttribute ("deviceType"))
                type = t;

    if (type == nullptr)
        return;

    // The manager may scan every type as it opens a device, JACK's included.
    silenceJackLibrary();

    // Opening is tried only once the device is listed again, so a fallback
    // that plays meanwhile goes on, and nothing changes on screen.
    type->scanForDevices();

    if (chosen != nullptr ? ! isListed (*type, namesOf (*chosen))
                          : type->getDeviceNames (false).isEmpty() && type->getDeviceNames (true).isEmpty())
        return;

    const juce::ScopedValueSetter<bool> guard (reopening, true);

    // A stalled or closed device has the same setup, which the manager would
    // take as already open.
    if (! somethingRuns)
        manager.closeAudioDevice();

    manager.initialise (numInputs, numOutputs, chosen.get(), true);
    lastDevice = nullptr;
}
