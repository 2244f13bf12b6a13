// The built VST3 and LV2 bundles as a host sees them, through the framework's
// own plug-in hosting: their parameters, their output against the processor's
// offline render at many rates and block sizes, their state, parameter changes
// from another thread, hostile input, and the VST3's factory presets. This program has its own build of the
// framework, with hosting, so the processor runs only inside the bundles; the
// reference comes from the state tool, which links the shared code.

#include "ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <random>
#include <thread>

namespace
{
using Values = std::array<float, 8>;

// Slot i of a Values belongs to row i of the parameter table. The sets below, setValues, the state
// tool's arguments and the presets all rely on that order.
Values defaults()
{
    Values values {};
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = parameterTable[i].defaultValue;
    return values;
}

// The defaults, a set in between, and every range's two extremes.
const Values parameterSets[] = {
    defaults(),
    { 4.5f, -6.3f, 2.2f, 9.9f, 37.5f, 160.0f, 80.0f, -2.5f },
    { -24.0f, -18.0f, 18.0f, -18.0f, 0.0f, 0.0f, 100.0f, 12.0f },
    { 24.0f, 18.0f, -18.0f, 18.0f, 100.0f, 200.0f, 0.0f, -24.0f },
};

enum class Format
{
    vst3,
    lv2
};

std::string formatName (Format format) { return format == Format::vst3 ? "VST3" : "LV2"; }

// Returns an instance that is already prepared, or null when the bundle does not describe exactly
// one plug-in or cannot be created, so callers must test the pointer. `block` is the largest block
// the instance is prepared for, and process() must not be given a larger one.
std::unique_ptr<juce::AudioPluginInstance> load (Format format, double rate, int block)
{
    std::unique_ptr<juce::AudioPluginFormat> pluginFormat;
    juce::String identifier;

    if (format == Format::vst3)
    {
        pluginFormat = std::make_unique<juce::VST3PluginFormat>();
        identifier = CORVANTIS_VST3_BUNDLE;
    }
    else
    {
        // The framework's LV2 host reads only the folders it is asked to scan.
        pluginFormat = std::make_unique<juce::LV2PluginFormat>();
        const auto bundle = juce::File (CORVANTIS_LV2_BUNDLE);
        pluginFormat->searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), false, false);
        // The LV2 host looks a plug-in up by its URI, not by its path, so the scan of the bundle's
        // parent folder has to come first.
        identifier = CORVANTIS_LV2_URI;
    }

    juce::OwnedArray<juce::PluginDescription> found;
    pluginFormat->findAllTypesForFile (found, identifier);
    if (found.size() != 1)
        return {};

    juce::String error;
    auto instance = pluginFormat->createInstanceFromDescription (*found[0], rate, block, error);
    if (instance == nullptr)
        return {};

    // Two channels in and out match the two-channel buffers that process() hands over.
    instance->setPlayConfigDetails (2, 2, rate, block);
    instance->prepareToPlay (rate, block);
    return instance;
}

/** One of the eight, found by its name: a host may list parameters of its
    own, such as a bypass, among them. */
juce::AudioProcessorParameter& parameter (juce::AudioPluginInstance& instance, int index)
{
    for (auto* p : instance.getParameters())
        if (p->getName (100) == parameterTable[index].name)
            return *p;

    // The function returns a reference and so has no null to give. GoogleTest reports the
    // exception as a failure of the running test.
    throw std::runtime_error (std::string ("no parameter ") + parameterTable[index].name);
}

// Maps a plain value linearly to the host's 0..1: in a range of 0..200, 160 becomes 0.8. The row's
// maximum must differ from its minimum, and a parameter with a skewed range would not match this.
float normalised (const ParameterRow& row, float value)
{
    return (value - row.minimum) / (row.maximum - row.minimum);
}

void setValues (juce::AudioPluginInstance& instance, const Values& values)
{
    // Here `i` is the row in the parameter table, not a position in the host's own list, which may
    // hold extra parameters.
    for (int i = 0; i < 8; ++i)
        parameter (instance, i).setValue (normalised (parameterTable[i], values[(size_t) i]));
}

/** Two channels of tones and noise, planar, within -0.9..0.9. */
juce::AudioBuffer<float> testSignal (int frames, double rate)
{
    juce::AudioBuffer<float> signal (2, frames);
    // The fixed seed gives the same noise on each call, so a failure can be repeated. With the
    // noise added, the left channel stays within 0.6 and the right within 0.5.
    std::mt19937 random (7);
    std::uniform_real_distribution<float> noise (-0.2f, 0.2f);

    for (int i = 0; i < frames; ++i)
    {
        const auto t = (double) i / rate;
        signal.setSample (0, i, (float) (0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t)) + noise (random));
        signal.setSample (1, i, (float) (0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 3100.0 * t)) + noise (random));
    }

    return signal;
}

/** Runs `input` through the instance in blocks of `block` frames. */
juce::AudioBuffer<float> process (juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& input, int block)
{
    // The copy only gives the output its size; the loop overwrites each frame of it.
    juce::AudioBuffer<float> output (input);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;

    for (int start = 0; start < input.getNumSamples(); start += block)
    {
        // The last block may be short: 6000 frames in blocks of 256 make 23 full blocks and one of
        // 112.
        const auto frames = juce::jmin (block, input.getNumSamples() - start);
        // The plug-in takes the block's length from the buffer's size, so a short last block needs
        // the buffer shrunk. The last argument keeps the memory already allocated.
        buffer.setSize (2, frames, false, false, true);
        for (int channel = 0; channel < 2; ++channel)
            buffer.copyFrom (channel, 0, input, channel, start, frames);

        instance.processBlock (buffer, midi);

        for (int channel = 0; channel < 2; ++channel)
            output.copyFrom (channel, start, buffer, channel, 0, frames);
    }

    return output;
}

/** The processor's own offline output for these values, from the state tool. */
juce::AudioBuffer<float> reference (const Values& values, double rate, const juce::AudioBuffer<float>& input)
{
    // Works in two runs of the state tool: "blob" turns the values into a state, then "render"
    // processes the input with that state. The files pass through a temporary folder, which is
    // deleted once the result is in memory.
    const auto folder = juce::File::createTempFile ("corvantis-reference");
    folder.createDirectory();
    const auto blobFile = folder.getChildFile ("state"),
               inFile = folder.getChildFile ("in"),
               outFile = folder.getChildFile ("out");

    juce::StringArray blobArguments { "blob" };
    // Values are written with one decimal, such as "-6.3". A test value finer than 0.1 would be
    // rounded here but not in setValues, and the two outputs would then differ.
    for (size_t i = 0; i < values.size(); ++i)
        blobArguments.add (juce::String (parameterTable[i].id) + "=" + juce::String (values[i], 1));

    juce::ChildProcess blobTool;
    juce::StringArray blobCommand { CORVANTIS_STATE_TOOL };
    blobCommand.addArray (blobArguments);
    juce::MemoryBlock blob;
    if (blobTool.start (blobCommand, juce::ChildProcess::wantStdOut))
    {
        // The stream allocates ahead of need and trims the block to the written size when it is
        // destroyed, so it must leave this scope before the block's size is used.
        juce::MemoryOutputStream stream (blob, false);
        char chunk[4096];
        // Reads until the tool closes its output, since a single call may return only part of it.
        for (int n; (n = blobTool.readProcessOutput (chunk, sizeof (chunk))) > 0;)
            stream.write (chunk, (size_t) n);
    }
    blobFile.replaceWithData (blob.getData(), blob.getSize());

    // Planar layout: the whole left channel, then the whole right one, as raw floats. 6000 frames
    // take 48000 bytes, and the rendered file is read back in the same layout.
    juce::MemoryBlock planar;
    for (int channel = 0; channel < 2; ++channel)
        planar.append (input.getReadPointer (channel), sizeof (float) * (size_t) input.getNumSamples());
    inFile.replaceWithData (planar.getData(), planar.getSize());

    juce::ChildProcess render;
    // Flags of 0 leave the tool's output streams uncaptured. The result comes through the output
    // file, so no pipe has to be drained while waiting.
    render.start (juce::StringArray { CORVANTIS_STATE_TOOL, "render", blobFile.getFullPathName(),
                                      juce::String (rate), inFile.getFullPathName(), outFile.getFullPathName() },
                  0);
    render.waitForProcessToFinish (60000);

    juce::MemoryBlock rendered;
    outFile.loadFileAsData (rendered);
    folder.deleteRecursively();

    juce::AudioBuffer<float> output (2, input.getNumSamples());
    // Guards the copy below from reading past the rendered data, and catches a run that wrote no
    // file or a short one. The failure is recorded without ending the test, and the caller gets
    // silence of the expected length.
    if (rendered.getSize() != sizeof (float) * 2 * (size_t) input.getNumSamples())
    {
        output.clear();
        ADD_FAILURE() << "the state tool rendered " << rendered.getSize() << " bytes";
        return output;
    }
    for (int channel = 0; channel < 2; ++channel)
        output.copyFrom (channel, 0, static_cast<const float*> (rendered.getData()) + channel * input.getNumSamples(),
                         input.getNumSamples());
    return output;
}

/** The first frame where two outputs differ, or -1. */
int firstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    // Frames are the outer loop, so the result is the earliest difference in either channel. The
    // comparison is exact, with no tolerance, and a NaN counts as a difference even against
    // another NaN. `b` must be at least as long as `a`.
    for (int i = 0; i < a.getNumSamples(); ++i)
        for (int channel = 0; channel < 2; ++channel)
            if (a.getSample (channel, i) != b.getSample (channel, i))
                return i;
    return -1;
}

/** Whether every sample is finite and within -1..+1. */
::testing::AssertionResult finiteAndClipped (const juce::AudioBuffer<float>& buffer)
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto x = buffer.getSample (channel, i);
            // The finite check is needed beside the range check, because a NaN compares false with
            // 1.0 and would pass. Exactly 1.0 is allowed.
            if (! std::isfinite (x) || std::abs (x) > 1.0f)
                return ::testing::AssertionFailure() << "sample " << i << " of channel " << channel << " is " << x;
        }
    return ::testing::AssertionSuccess();
}

/** The host's state of an instance once it has taken these values. */
juce::MemoryBlock savedState (juce::AudioPluginInstance& instance, const Values& values)
{
    setValues (instance, values);
    // One block runs between setting and saving, so that the new values have reached the plug-in's
    // processing side before the state is read. Its output is not used.
    process (instance, juce::AudioBuffer<float> (2, 512), 512);

    juce::MemoryBlock state;
    instance.getStateInformation (state);
    return state;
}

// Runs each TEST_P once per format.
class PluginHost : public ::testing::TestWithParam<Format>
{
protected:
    // A function that returns a value cannot use GoogleTest's ASSERT macros, so this records the
    // failure and returns null. The test has to stop itself with ASSERT_NE before it uses the
    // pointer.
    std::unique_ptr<juce::AudioPluginInstance> loadOrFail (double rate = 48000.0, int block = 512)
    {
        auto instance = load (GetParam(), rate, block);
        if (instance == nullptr)
            ADD_FAILURE() << "the " << formatName (GetParam()) << " bundle did not load";
        return instance;
    }
};

TEST_P (PluginHost, ParametersHaveTheirNamesDefaultsRangesAndText)
{
    auto instance = loadOrFail();
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->getName(), "Corvantis");

    for (int i = 0; i < 8; ++i)
    {
        const auto& row = parameterTable[i];
        SCOPED_TRACE (row.id);
        auto& p = parameter (*instance, i);

        EXPECT_EQ (p.getName (100), row.name);
        // The host sees values as 0..1, so the table's plain values are normalised first. The
        // float comparison allows for rounding in that conversion.
        EXPECT_FLOAT_EQ (p.getDefaultValue(), normalised (row, row.defaultValue));
        EXPECT_FLOAT_EQ (p.getValue(), normalised (row, row.defaultValue));
        if (GetParam() == Format::vst3)
        {
            EXPECT_EQ (p.getLabel(), row.label);
            EXPECT_EQ (p.getCurrentValueAsText(), juce::String (row.defaultValue, 1));
            // Normalised 0 and 1 are the ends of the range, and the text must have one decimal: a
            // minimum of -24 reads "-24.0".
            EXPECT_EQ (p.getText (0.0f, 100), juce::String (row.minimum, 1));
            EXPECT_EQ (p.getText (1.0f, 100), juce::String (row.maximum, 1));
        }
        else
        {
            // LV2 has no call for a value's text: the host prints the number.
            EXPECT_EQ (p.getCurrentValueAsText().getFloatValue(), row.defaultValue);
            // The text is parsed back to a number, so "-24" and "-24.000000" would both pass.
            EXPECT_EQ (p.getText (0.0f, 100).getFloatValue(), row.minimum);
            EXPECT_EQ (p.getText (1.0f, 100).getFloatValue(), row.maximum);
        }
        EXPECT_TRUE (p.isAutomatable());
    }
}

TEST_P (PluginHost, OutputIsTheProcessorsAtEveryRateAndBlockSize)
{
    for (const double rate : { 8000.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        const auto input = testSignal (6000, rate);

        for (const auto& values : parameterSets)
        {
            // Rendered once per rate and set, because each reference starts two processes. The
            // four block sizes share it, which also shows that the output does not depend on how
            // the input is divided.
            const auto expected = reference (values, rate, input);

            for (const int block : { 1, 7, 256, 4096 })
            {
                SCOPED_TRACE (juce::String (rate) + " Hz, blocks of " + juce::String (block) + ", input " + juce::String (values[0]));
                // A new instance for each run, because the filters' memory from an earlier run
                // would change the first frames.
                auto instance = loadOrFail (rate, block);
                ASSERT_NE (instance, nullptr);
                setValues (*instance, values);

                const auto output = process (*instance, input, block);
                EXPECT_EQ (firstDifference (output, expected), -1);
            }
        }
    }
}

TEST_P (PluginHost, StateRoundTripsIntoANewInstance)
{
    const auto input = testSignal (4096, 48000.0);
    auto source = loadOrFail();
    ASSERT_NE (source, nullptr);
    const auto state = savedState (*source, parameterSets[1]);
    ASSERT_GT (state.getSize(), 0u);

    auto restored = loadOrFail();
    ASSERT_NE (restored, nullptr);
    restored->setStateInformation (state.getData(), (int) state.getSize());
    process (*restored, juce::AudioBuffer<float> (2, 512), 512);

    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (parameter (*restored, i).getValue(), parameter (*source, i).getValue()) << parameterTable[i].id;

    // `restored` has already processed a block, so its filters no longer start from rest. This
    // instance goes straight from loading to processing, so the state must be in effect from the
    // first frame.
    auto fresh = loadOrFail();
    ASSERT_NE (fresh, nullptr);
    fresh->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (firstDifference (process (*fresh, input, 512), reference (parameterSets[1], 48000.0, input)), -1);
}

/** The host's state for the plug-in with the processor's own state blob in it
    cut to its first `length` bytes: in the VST3 host's form, the component's
    chunk inside its XML; in the LV2 host's, the string property in the ttl. */
juce::MemoryBlock withBlobCut (Format format, const juce::MemoryBlock& state, size_t length)
{
    const auto cut = [length] (const juce::String& base64) {
        juce::MemoryBlock blob;
        blob.fromBase64Encoding (base64);
        blob.setSize (juce::jmin (length, blob.getSize()));
        return blob.toBase64Encoding();
    };

    juce::MemoryBlock result;

    if (format == Format::vst3)
    {
        auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        auto* component = xml != nullptr ? xml->getChildByName ("IComponent") : nullptr;
        if (component == nullptr)
            return {};

        const auto base64 = component->getAllSubText();
        component->deleteAllChildElements();
        component->addTextElement (cut (base64));
        juce::AudioProcessor::copyXmlToBinary (*xml, result);
        return result;
    }

    const auto ttl = state.toString();
    const auto key = juce::String ("<") + CORVANTIS_LV2_URI + ":StateString> \"";
    const auto start = ttl.indexOf (key) + key.length(), end = ttl.indexOf (start, "\"");
    if (start < key.length() || end < start)
        return {};

    const auto damaged = ttl.substring (0, start) + cut (ttl.substring (start, end)) + ttl.substring (end);
    result.append (damaged.toRawUTF8(), damaged.getNumBytesAsUTF8());
    return result;
}

TEST_P (PluginHost, ACutShortBlobChangesNoValueToAnythingButWhatWasSaved)
{
    auto source = loadOrFail();
    ASSERT_NE (source, nullptr);
    const auto state = savedState (*source, parameterSets[2]);
    ASSERT_GT (state.getSize(), 16u);

    // Uncut, the same way in, the blob gives back every saved value.
    {
        // The state holds the blob as base64 text, which is longer than the blob, so this length
        // cuts nothing. It shows that unwrapping and wrapping lose no value, so a failure in the
        // trials below comes from the cut.
        const auto whole = withBlobCut (GetParam(), state, state.getSize());
        auto instance = loadOrFail();
        ASSERT_NE (instance, nullptr);
        instance->setStateInformation (whole.getData(), (int) whole.getSize());
        process (*instance, juce::AudioBuffer<float> (2, 512), 512);

        for (int i = 0; i < 8; ++i)
            EXPECT_EQ (parameter (*instance, i).getValue(), normalised (parameterTable[i], parameterSets[2][(size_t) i]))
                << parameterTable[i].id;
    }

    const auto input = testSignal (1024, 48000.0);
    std::mt19937 random (11);

    for (int trial = 0; trial < 24; ++trial)
    {
        // Lengths run from 0, an empty blob, to 399; one beyond the blob's end leaves it whole.
        // The fixed seed repeats the same 24 lengths on each run.
        const auto length = (size_t) (random() % 400);
        SCOPED_TRACE ("the blob's first " + juce::String ((int) length) + " bytes");
        const auto damaged = withBlobCut (GetParam(), state, length);
        // An empty result means the blob was not found in the host's state. Without this check the
        // trial would pass on default values alone.
        ASSERT_GT (damaged.getSize(), 0u);

        auto instance = loadOrFail();
        ASSERT_NE (instance, nullptr);
        instance->setStateInformation (damaged.getData(), (int) damaged.getSize());
        const auto output = process (*instance, input, 256);

        for (int i = 0; i < 8; ++i)
        {
            const auto value = parameter (*instance, i).getValue();
            const auto& row = parameterTable[i];
            // A cut may lose a value, which then stays at its default, but must not produce a
            // third one, such as a number read from half its bytes.
            EXPECT_TRUE (value == normalised (row, row.defaultValue) || value == normalised (row, parameterSets[2][(size_t) i]))
                << row.id << " is " << value;
        }

        EXPECT_TRUE (finiteAndClipped (output));
    }
}

TEST_P (PluginHost, AChangeBetweenBlocksTakesFullEffectAtTheNextBlock)
{
    const auto input = testSignal (8192, 48000.0);
    // 4096 is eight blocks of 512, so the change falls exactly on a block boundary.
    const int changeAt = 4096, block = 512;

    juce::AudioBuffer<float> head (2, changeAt), tail (2, input.getNumSamples() - changeAt);
    for (int channel = 0; channel < 2; ++channel)
    {
        head.copyFrom (channel, 0, input, channel, 0, changeAt);
        tail.copyFrom (channel, 0, input, channel, changeAt, tail.getNumSamples());
    }

    const auto unchanged = reference (parameterSets[1], 48000.0, input);

    for (int index = 0; index < 8; ++index)
    {
        SCOPED_TRACE (parameterTable[index].id);
        auto after = parameterSets[1];
        // Only this parameter moves. Sets 1 and 3 differ in each of the eight places, so no pass
        // compares a value with itself.
        after[(size_t) index] = parameterSets[3][(size_t) index];

        auto instance = loadOrFail();
        ASSERT_NE (instance, nullptr);
        setValues (*instance, parameterSets[1]);
        auto output = process (*instance, head, block);
        setValues (*instance, after);
        // Goes on with the same instance, so the filters' memory carries over from the head as in
        // one unbroken run.
        const auto second = process (*instance, tail, block);

        // The `true` keeps the head's 4096 frames while the buffer grows to the full 8192.
        output.setSize (2, input.getNumSamples(), true);
        for (int channel = 0; channel < 2; ++channel)
            output.copyFrom (channel, changeAt, second, channel, 0, tail.getNumSamples());

        // Depends on the table's order: rows 0 to 3 are the input gain and the bands, rows 4 to 7
        // the rest.
        if (index >= 4)
        {
            // Drive, width, output and mix act on each frame alone: the output
            // is the two constant renders spliced at the block's start.
            auto expected = unchanged;
            const auto changed = reference (after, 48000.0, input);
            for (int channel = 0; channel < 2; ++channel)
                expected.copyFrom (channel, changeAt, changed, channel, changeAt, tail.getNumSamples());

            EXPECT_EQ (firstDifference (output, expected), -1);
        }
        else
        {
            // The input gain and the bands act through the filters' memory: the
            // output is the unchanged one up to the block's start, and differs
            // from its first frame on.
            EXPECT_EQ (firstDifference (output, unchanged), changeAt);
        }
    }
}

TEST_P (PluginHost, ParameterChangesFromAnotherThreadWhileProcessing)
{
    auto instance = loadOrFail (48000.0, 128);
    ASSERT_NE (instance, nullptr);

    std::atomic<bool> running { true };
    std::thread changer ([&] {
        std::mt19937 random (3);
        std::uniform_real_distribution<float> value (0.0f, 1.0f);
        while (running.load())
            parameter (*instance, (int) (random() % 8)).setValue (value (random));
    });

    const auto input = testSignal (128, 48000.0);
    auto result = ::testing::AssertionSuccess();
    for (int i = 0; i < 4000 && result; ++i)
        result = finiteAndClipped (process (*instance, input, 128)) << " in block " << i;

    running = false;
    changer.join();
    EXPECT_TRUE (result);
}

TEST_P (PluginHost, FiniteInputGivesFiniteOutputWithinFullScale)
{
    const float max = std::numeric_limits<float>::max(), tiny = std::numeric_limits<float>::denorm_min();
    // All are finite, but 3.0e38 doubled is already beyond a float's maximum, so gain alone can
    // overflow. The denormals and signed zeros cover the other end.
    const float hostile[] = { max, -max, 1.0e30f, -1.0e30f, 1.0e-30f, tiny, -tiny, 0.0f, -0.0f, 1.0f, -1.0f, 3.0e38f };

    juce::AudioBuffer<float> input (2, 4096);
    for (int i = 0; i < input.getNumSamples(); ++i)
    {
        input.setSample (0, i, hostile[(size_t) i % std::size (hostile)]);
        // 7 shares no factor with the 12 entries, so the right channel also visits each one, but
        // in another order (3, 10, 5, ...), which pairs different values across the channels.
        input.setSample (1, i, hostile[(size_t) (i * 7 + 3) % std::size (hostile)]);
    }

    for (const auto& values : parameterSets)
    {
        auto instance = loadOrFail();
        ASSERT_NE (instance, nullptr);
        setValues (*instance, values);
        EXPECT_TRUE (finiteAndClipped (process (*instance, input, 256)));
    }
}

/** The factory presets' table: each preset's name and its eight values, in
    the parameter table's order. */
std::vector<std::pair<juce::String, Values>> factoryPresets()
{
    // Blank lines and lines starting with # are dropped, so the first line kept is the header. A
    // missing or empty file gives no presets, which the test below asserts against.
    juce::StringArray lines;
    for (const auto& line : juce::StringArray::fromLines (juce::File (CORVANTIS_PRESETS_TABLE).loadFileAsString()))
        if (line.trim().isNotEmpty() && ! line.startsWithChar ('#'))
            lines.add (line);

    const auto header = juce::StringArray::fromTokens (lines[0], "\t", "");
    std::vector<std::pair<juce::String, Values>> presets;
    for (int row = 1; row < lines.size(); ++row)
    {
        const auto fields = juce::StringArray::fromTokens (lines[row], "\t", "");
        Values values {};
        // Columns are found by the parameter's id in the header, so their order in the file does
        // not matter.
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = fields[header.indexOf (parameterTable[i].id)].getFloatValue();
        presets.emplace_back (fields[header.indexOf ("name")], values);
    }
    return presets;
}

/** Hands a .vstpreset file to the VST3 SDK's own preset reader
    (PresetFile::loadPreset), which the framework's host calls with the
    plug-in's component and controller. */
bool loadVstPreset (juce::AudioPluginInstance& instance, const juce::MemoryBlock& file)
{
    struct Visitor : juce::ExtensionsVisitor
    {
        explicit Visitor (const juce::MemoryBlock& f) : file (f) {}
        void visitVST3Client (const VST3Client& client) override { loaded = client.setPreset (file); }
        const juce::MemoryBlock& file;
        bool loaded = false;
    };

    Visitor visitor { file };
    instance.getExtensions (visitor);
    return visitor.loaded;
}

// A plain TEST, because .vstpreset files exist only for VST3. Each preset is found by its name in
// the table and loaded into a new instance.
TEST (Vst3FactoryPresets, EachLoadsThroughTheSdkReaderAndThePlugInHoldsItsValues)
{
    const auto presets = factoryPresets();
    ASSERT_FALSE (presets.empty());
    const auto input = testSignal (4096, 48000.0);

    for (const auto& [name, values] : presets)
    {
        SCOPED_TRACE (name);
        juce::MemoryBlock file;
        ASSERT_TRUE (juce::File (CORVANTIS_VST3_PRESETS).getChildFile (name + ".vstpreset").loadFileAsData (file));

        auto instance = load (Format::vst3, 48000.0, 512);
        ASSERT_NE (instance, nullptr);
        ASSERT_TRUE (loadVstPreset (*instance, file));

        // The values as the host reads them back, and as the sound shows them.
        for (int i = 0; i < 8; ++i)
            EXPECT_NEAR (parameter (*instance, i).getValue(), normalised (parameterTable[i], values[(size_t) i]), 1.0e-6f)
                << parameterTable[i].id;

        // No block has run since the preset was loaded, so its values must already shape the first
        // frame. Unlike the read-back above, this comparison has no tolerance.
        EXPECT_EQ (firstDifference (process (*instance, input, 512), reference (values, 48000.0, input)), -1);
    }
}

// The lambda ends the test names in VST3 or LV2 instead of an index. GoogleTest allows only
// letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P (Bundles, PluginHost, ::testing::Values (Format::vst3, Format::lv2),
                          [] (const auto& info) { return formatName (info.param); });
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    // Makes this thread the message thread, which plug-in hosting needs. It lives until the tests
    // have returned, so the instances they create are gone before the framework shuts down.
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
