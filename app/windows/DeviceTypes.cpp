// Prints the audio device types the app's device manager offers, one a line:
// the entries of "Audio device type:" in the Audio/MIDI Settings dialog.
// Built with the Windows executable so its test can check the list under Wine.

#include <juce_audio_devices/juce_audio_devices.h>

#include <iostream>

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::AudioDeviceManager deviceManager;

    for (auto* type : deviceManager.getAvailableDeviceTypes())
        std::cout << type->getTypeName() << std::endl;

    return 0;
}
