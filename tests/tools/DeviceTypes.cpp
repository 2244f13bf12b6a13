// Prints the audio device types the app's device manager offers, one a line:
// the entries of "Audio device type:" in the Audio/MIDI Settings dialog.
// With --devices, each line is a type, a tab and one of that type's output
// devices, or "input:" and one of its input devices, as the dialog names them.
// Built with the Windows executable so its tests can check them under Wine.

#include <juce_audio_devices/juce_audio_devices.h>

#include <iostream>

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::AudioDeviceManager deviceManager;
    const bool listDevices = argc > 1 && juce::String (argv[1]) == "--devices";

    if (argc == 3 && juce::String (argv[1]) == "--open")
    {
        // Opens a device setup as the app does from its settings, and prints
        // the framework's error or what the device runs at.
        const auto error = deviceManager.initialise (2, 2, juce::parseXML (juce::String (argv[2])).get(), false);
        auto* device = deviceManager.getCurrentAudioDevice();
        std::cout << (error.isEmpty() ? "opened" : error) << std::endl;

        if (device != nullptr)
            std::cout << device->getTypeName() << ", " << device->getName() << ", " << device->getCurrentSampleRate()
                      << " Hz, " << device->getCurrentBufferSizeSamples() << " frames, "
                      << device->getCurrentBitDepth() << " bits" << std::endl;

        return 0;
    }

    for (auto* type : deviceManager.getAvailableDeviceTypes())
    {
        if (! listDevices)
        {
            std::cout << type->getTypeName() << std::endl;
            continue;
        }

        type->scanForDevices();

        for (const auto& name : type->getDeviceNames (false))
            std::cout << type->getTypeName() << "\t" << name << std::endl;

        for (const auto& name : type->getDeviceNames (true))
            std::cout << type->getTypeName() << "\tinput:" << name << std::endl;
    }

    return 0;
}
