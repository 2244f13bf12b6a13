#pragma once

#include <juce_core/juce_core.h>

/** Where the installers put the factory presets' state files: the package's
    share folder beside its bin folder on Linux (/usr/share/corvantis/presets),
    and the public Documents on Windows, which an install for all users can
    write. The app's file chooser opens there, and corvantis-render looks its
    presets up there.
*/
juce::File factoryPresetFolder();
