#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace corvantis::render
{

/** An output sample format: bits 0 means the input's own. */
struct SampleFormat
{
    int bits = 0;
    bool isFloat = false;
};

/** What the command line asks for. */
struct Options
{
    juce::File stateFile;
    juce::String preset;
    std::vector<std::pair<juce::String, juce::String>> assignments; // --set ID=VALUE, in order
    SampleFormat format;
    juce::File outputFolder; // -o; empty for the INPUT OUTPUT form
    bool force = false;
    bool quiet = false;
    bool help = false;
    bool version = false;
    int jobs = 0; // 0: one per core
    juce::StringArray inputs;
    juce::File output; // the INPUT OUTPUT form's output
};

/** Reads the arguments (without the program's name) into options; returns the
    reason when they are not a valid command line.
*/
juce::String parseOptions (const juce::StringArray& arguments, Options& options);

/** The text of --help. */
juce::String usageText();

/** The processor's state that the options' --state, --preset and --set give,
    applied in that order from the defaults, into state. Returns the reason,
    naming the file, preset or assignment, when one cannot be applied.
*/
juce::String buildState (const Options& options, const juce::File& presetFolder, juce::MemoryBlock& state);

} // namespace corvantis::render
