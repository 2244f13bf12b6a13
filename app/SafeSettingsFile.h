#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

/** The user's settings file, written so that a failed write never replaces the
    file already on disk.

    The framework's own save stages the new file and renames it over the old
    one, but it takes a short write (a full disk, a file size limit) for
    success, and the truncated file then replaces the good one. This class
    stages the file the same way, reads it back, and renames it only when it
    holds every setting. Format, location and the three-second delay are the
    framework's.
*/
class SafeSettingsFile final : public juce::PropertiesFile
{
public:
    explicit SafeSettingsFile (const Options& fileOptions);
    ~SafeSettingsFile() override;

    /** Writes the settings if they changed. On failure the file on disk is
        left as it was and false is returned.
    */
    bool saveIfNeeded();

protected:
    void propertyChanged() override;

private:
    bool writeVerified();

    Options stagingOptions;
    int millisecondsBeforeSaving;

    struct SaveTimer final : juce::Timer
    {
        std::function<void()> onTimer;
        void timerCallback() override
        {
            stopTimer();
            onTimer();
        }
    } saveTimer;
};
