#include "RenderOptions.h"

#include "StateFile.h"
#include "StateValues.h"
#include "TesselAudioProcessor.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace corvantis::render
{

namespace
{
// "--name=value" or "--name value"; false when the option is not name.
bool takeValue (const juce::StringArray& arguments, int& index, const juce::String& name,
                juce::String& value, juce::String& error)
{
    const auto& argument = arguments[index];

    if (argument.startsWith (name + "="))
    {
        value = argument.fromFirstOccurrenceOf ("=", false, false);
        return true;
    }

    if (argument != name)
        return false;

    if (index + 1 >= arguments.size())
        error = name + " needs a value";
    else
        value = arguments[++index];

    return true;
}

bool parseNumber (const juce::String& text, double& number)
{
    const auto trimmed = text.trim();

    if (trimmed.isEmpty())
        return false;

    char* end = nullptr;
    errno = 0;
    number = std::strtod (trimmed.toRawUTF8(), &end);
    return errno == 0 && *end == 0 && std::isfinite (number);
}

juce::String parameterList (juce::AudioProcessor& processor)
{
    juce::StringArray lines;

    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        {
            const auto& range = ranged->getNormalisableRange();
            lines.add ("  " + ranged->getParameterID().paddedRight (' ', 8)
                       + juce::String (range.start, 1) + " to " + juce::String (range.end, 1)
                       + ranged->getLabel() + " (" + ranged->getName (64) + ")");
        }

    return "the parameters are:\n" + lines.joinIntoString ("\n");
}

juce::String loadState (TesselAudioProcessor& processor, const juce::File& file)
{
    if (! file.exists())
        return file.getFullPathName() + ": missing";

    if (file.isDirectory())
        return file.getFullPathName() + ": is a folder, not a state file";

    if (file.getSize() > StateFile::maxBytes)
        return file.getFullPathName() + ": too large for a state file";

    juce::MemoryBlock data;

    if (! StateFile::read (file, data) || data.getSize() > (size_t) std::numeric_limits<int>::max())
        return file.getFullPathName() + ": unreadable";

    if (! processor.loadState (data.getData(), (int) data.getSize()))
        return file.getFullPathName() + ": not a Corvantis state";

    return {};
}
}

juce::String usageText()
{
    TesselAudioProcessor processor;
    return "usage: corvantis-render [options] INPUT OUTPUT\n"
           "       corvantis-render [options] -o OUTDIR INPUT...\n"
           "\n"
           "Runs audio files through the Corvantis effect. WAV (RF64 past 4 GiB),\n"
           "AIFF and FLAC; the output's format comes from its extension, its sample\n"
           "rate is the input's. A mono input is processed as two equal channels and\n"
           "written as stereo; more than two channels is an error.\n"
           "\n"
           "options:\n"
           "  --state FILE      start from a state file the app saved, or a preset's file\n"
           "  --preset NAME     then a factory preset by name\n"
           "  --set ID=VALUE    then one parameter, in its units (repeatable); values snap\n"
           "                    to the parameter's 0.1 steps and its range, as in the app\n"
           "  --bits 16|24|32f  the output's sample format (default: the input's);\n"
           "                    32f is 32-bit float, WAV only; FLAC holds 16 or 24\n"
           "  -o OUTDIR         write each INPUT's rendering under its own name in OUTDIR,\n"
           "                    made with its parents if it is not there\n"
           "  --force           replace existing outputs\n"
           "  --jobs N          render N files at a time (default: one per core)\n"
           "  --quiet           no progress bar (shown only when standard error is a terminal)\n"
           "  --help, --version\n"
           "\n"
           + parameterList (processor) + "\n"
                                         "\n"
                                         "Each output is written to a temporary file beside it and renamed into\n"
                                         "place when complete. Exit status: 0 when every file rendered, 1 when some\n"
                                         "failed (one line each on standard error), 2 for a usage error.\n";
}

juce::String parseOptions (const juce::StringArray& arguments, Options& options)
{
    bool optionsEnded = false;
    juce::StringArray files;

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];
        juce::String value, error;

        if (optionsEnded || ! argument.startsWith ("-") || argument == "-")
        {
            files.add (argument);
        }
        else if (argument == "--")
        {
            optionsEnded = true;
        }
        else if (argument == "--help" || argument == "-h")
        {
            options.help = true;
        }
        else if (argument == "--version")
        {
            options.version = true;
        }
        else if (argument == "--force")
        {
            options.force = true;
        }
        else if (argument == "--quiet" || argument == "-q")
        {
            options.quiet = true;
        }
        else if (takeValue (arguments, i, "--state", value, error))
        {
            if (error.isEmpty())
                options.stateFile = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        }
        else if (takeValue (arguments, i, "--preset", value, error))
        {
            options.preset = value;
        }
        else if (takeValue (arguments, i, "--set", value, error))
        {
            if (error.isEmpty() && ! value.containsChar ('='))
                error = "--set wants ID=VALUE, not \"" + value + "\"";

            options.assignments.emplace_back (value.upToFirstOccurrenceOf ("=", false, false).trim(),
                                              value.fromFirstOccurrenceOf ("=", false, false));
        }
        else if (takeValue (arguments, i, "--bits", value, error))
        {
            if (value == "16" || value == "24")
                options.format = { value.getIntValue(), false };
            else if (value == "32f")
                options.format = { 32, true };
            else if (error.isEmpty())
                error = "--bits takes 16, 24 or 32f, not \"" + value + "\"";
        }
        else if (takeValue (arguments, i, "--jobs", value, error) || takeValue (arguments, i, "-j", value, error))
        {
            if (error.isEmpty() && ! (value.containsOnly ("0123456789") && value.length() <= 3 && value.getIntValue() >= 1 && value.getIntValue() <= 256))
                error = "--jobs takes a whole number from 1 to 256, not \"" + value + "\"";

            options.jobs = value.getIntValue();
        }
        else if (takeValue (arguments, i, "-o", value, error) || takeValue (arguments, i, "--output-folder", value, error))
        {
            if (error.isEmpty() && value.isEmpty())
                error = "-o needs a folder";

            options.outputFolder = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        }
        else
        {
            error = "unknown option " + argument;
        }

        if (error.isNotEmpty())
            return error;
    }

    if (options.help || options.version)
        return {};

    if (options.outputFolder != juce::File())
    {
        if (files.isEmpty())
            return "no input files";

        options.inputs = files;
        return {};
    }

    if (files.size() != 2)
        return files.size() < 2 ? "wants INPUT and OUTPUT, or -o OUTDIR and inputs"
                                : "more than one input wants -o OUTDIR";

    options.inputs.add (files[0]);
    options.output = juce::File::getCurrentWorkingDirectory().getChildFile (files[1]);
    return {};
}

// Layers the sources on one processor: state file, then preset, then single assignments, so a
// later one overrides what an earlier one set. With none given, the result comes from a newly made
// processor. The state argument is written only on success.
juce::String buildState (const Options& options, const juce::File& presetFolder, juce::MemoryBlock& state)
{
    TesselAudioProcessor processor;

    if (options.stateFile != juce::File())
        if (auto error = loadState (processor, options.stateFile); error.isNotEmpty())
            return error;

    if (options.preset.isNotEmpty())
    {
        const auto file = presetFolder.getChildFile (options.preset + ".corvantis");

        // A name with a path separator is refused even if such a file exists, so the option can't
        // reach outside the preset folder.
        if (options.preset.containsAnyOf ("/\\") || ! file.existsAsFile())
        {
            juce::StringArray names;

            for (const auto& entry : juce::RangedDirectoryIterator (presetFolder, false, "*.corvantis", juce::File::findFiles))
                names.add (entry.getFile().getFileNameWithoutExtension());

            // Natural order puts "Pad 2" before "Pad 10".
            names.sortNatural();
            return names.isEmpty() ? "no factory presets at " + presetFolder.getFullPathName()
                                   : "no factory preset \"" + options.preset + "\"; the presets are: " + names.joinIntoString (", ");
        }

        if (auto error = loadState (processor, file); error.isNotEmpty())
            return error;
    }

    ParameterValues values;

    for (const auto& [id, text] : options.assignments)
    {
        double value = 0.0;

        // The name is checked before the number, so a wrong ID is reported first when both are
        // bad.
        if (processor.parameterState.getParameter (id) == nullptr)
            return "--set " + id + "=" + text + ": no parameter \"" + id + "\"; " + parameterList (processor);

        if (! parseNumber (text, value))
            return "--set " + id + "=" + text + ": \"" + text + "\" is not a number; " + parameterList (processor);

        values.emplace_back (id, value);
    }

    state = stateBlobWith (values, processor);
    return {};
}

} // namespace corvantis::render
