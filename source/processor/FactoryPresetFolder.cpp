#include "FactoryPresetFolder.h"

juce::File factoryPresetFolder()
{
#if JUCE_WINDOWS
    return juce::File::getSpecialLocation (juce::File::commonDocumentsDirectory).getChildFile ("Corvantis").getChildFile ("Presets");
#else
    // The running binary as /proc/self/exe names it: the framework's
    // currentExecutableFile is argv[0] taken from the working folder, which is
    // wrong for a program found through PATH.
    return juce::File::getSpecialLocation (juce::File::hostApplicationPath)
        .getParentDirectory()
        .getSiblingFile ("share/corvantis/presets");
#endif
}
