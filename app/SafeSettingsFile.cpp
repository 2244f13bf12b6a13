#include "SafeSettingsFile.h"

SafeSettingsFile::SafeSettingsFile (const Options& fileOptions)
    : PropertiesFile (fileOptions),
      stagingOptions (fileOptions),
      millisecondsBeforeSaving (fileOptions.millisecondsBeforeSaving)
{
    stagingOptions.millisecondsBeforeSaving = -1; // the staged copies never save by themselves
    saveTimer.onTimer = [this] { saveIfNeeded(); };
}

SafeSettingsFile::~SafeSettingsFile()
{
    saveTimer.stopTimer();
    saveIfNeeded();

    // Whatever could not be written is dropped here rather than handed to the
    // base class, whose destructor would write it the unsafe way.
    setNeedsToBeSaved (false);
}

bool SafeSettingsFile::saveIfNeeded()
{
    if (! needsToBeSaved())
        return true;

    if (! writeVerified())
        return false;

    setNeedsToBeSaved (false);
    return true;
}

void SafeSettingsFile::propertyChanged()
{
    sendChangeMessage();
    setNeedsToBeSaved (true);

    if (millisecondsBeforeSaving > 0)
        saveTimer.startTimer (millisecondsBeforeSaving);
    else if (millisecondsBeforeSaving == 0)
        saveIfNeeded();
}

bool SafeSettingsFile::writeVerified()
{
    juce::TemporaryFile staged (getFile());

    {
        juce::PropertiesFile copy (staged.getFile(), stagingOptions);
        copy.addAllPropertiesFrom (*this);

        if (! copy.save())
            return false;
    }

    juce::PropertiesFile readBack (staged.getFile(), stagingOptions);

    if (! readBack.isValidFile() || ! (readBack.getAllProperties() == getAllProperties()))
        return false;

    return staged.overwriteTargetFileWithTemporary();
}
