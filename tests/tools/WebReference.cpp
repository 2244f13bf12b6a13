// The native side of the browser build's tests: what the processor gives on
// this machine, in files that tests/web compares with the WebAssembly build.
// All numbers are little-endian.
//
//     corvantis_web_reference layout OUT        the parameters, as JSON
//     corvantis_web_reference snap IN OUT      (u32 index, f32 value) pairs in,
//                                              the value each parameter holds out
//     corvantis_web_reference design IN OUT    (f64 rate, f32 values[8]) in, the
//                                              21 floats of that design out, as
//                                              corvantis_engine_design writes them
//     corvantis_web_reference state IN OUT     a state file in; out, u32 1 if the
//                                              processor took it (0 if not), then
//                                              the eight values it holds after
//     corvantis_web_reference process IN OUT   a job: f64 rate, u32 frames,
//                                              u32 blocks, then per block u32
//                                              frames and f32 values[8], then the
//                                              left and right input; out, the
//                                              output's left and right
//
// Values go in through the parameters, as a host sets them, and must come out
// as given: the tests pass only values on the parameters' grid.

#include "TesselAudioProcessor.h"
#include "StereoChain.h"
#include "FloatBits.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
constexpr int numValues = 8;

class Reader
{
public:
    explicit Reader (const char* path)
    {
        std::ifstream in (path, std::ios::binary);

        if (! in)
            throw std::runtime_error (std::string ("cannot read ") + path);

        bytes.assign (std::istreambuf_iterator<char> (in), {});
    }

    bool atEnd() const { return position == bytes.size(); }

    template <typename T>
    T next()
    {
        if (bytes.size() - position < sizeof (T))
            throw std::runtime_error ("the input ends early");

        T value;
        std::memcpy (&value, bytes.data() + position, sizeof (T));
        position += sizeof (T);
        return value;
    }

private:
    std::vector<char> bytes;
    size_t position = 0;
};

void write (const char* path, const std::string& bytes)
{
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out.write (bytes.data(), (std::streamsize) bytes.size());

    if (! out.flush())
        throw std::runtime_error (std::string ("cannot write ") + path);
}

template <typename T>
void append (std::string& bytes, T value)
{
    bytes.append (reinterpret_cast<const char*> (&value), sizeof (T));
}

juce::RangedAudioParameter& parameter (TesselAudioProcessor& processor, int index)
{
    auto& parameters = processor.getParameters();

    if (index < 0 || index >= parameters.size())
        throw std::runtime_error ("no parameter " + std::to_string (index));

    return *dynamic_cast<juce::RangedAudioParameter*> (parameters[index]);
}

float setValue (TesselAudioProcessor& processor, int index, float value)
{
    auto& p = parameter (processor, index);
    p.setValueNotifyingHost (p.convertTo0to1 (value));
    return p.convertFrom0to1 (p.getValue());
}

void setExactly (TesselAudioProcessor& processor, int index, float value)
{
    const auto held = setValue (processor, index, value);

    if (toBits (held) != toBits (value))
        throw std::runtime_error ("parameter " + std::to_string (index) + " holds " + std::to_string (held)
                                  + " for " + std::to_string (value) + ", which is not on its grid");
}

std::string layout()
{
    TesselAudioProcessor processor;
    std::string json = "[";

    for (int i = 0; i < numValues; ++i)
    {
        auto& p = parameter (processor, i);
        const auto& range = p.getNormalisableRange();
        json += juce::String::formatted ("%s{\"id\": \"%s\", \"name\": \"%s\", \"minimum\": %.9g, \"maximum\": %.9g, "
                                         "\"interval\": %.9g, \"default\": %.9g, \"label\": \"%s\"}",
                                         i == 0 ? "" : ", ", p.getParameterID().toRawUTF8(),
                                         p.getName (100).toRawUTF8(), range.start, range.end, range.interval,
                                         p.convertFrom0to1 (p.getDefaultValue()), p.getLabel().toRawUTF8())
                    .toStdString();
    }

    return json + "]\n";
}

std::string snap (Reader in)
{
    TesselAudioProcessor processor;
    std::string out;

    while (! in.atEnd())
    {
        const auto index = (int) in.next<std::uint32_t>();
        append (out, setValue (processor, index, in.next<float>()));
    }

    return out;
}

std::string design (Reader in)
{
    juce::ScopedNoDenormals noDenormals;
    std::string out;

    while (! in.atEnd())
    {
        const auto rate = in.next<double>();
        float v[numValues];

        for (auto& value : v)
            value = in.next<float>();

        corvantis::EqualiserBank bank {};
        corvantis::designEqualiserBank (bank, rate, { v[1], v[2], v[3] });

        for (const auto& s : bank[0])
            for (const auto c : { s.b0, s.b1, s.b2, s.a1, s.a2 })
                append (out, c);

        const auto s = corvantis::makeStereoChainSettings (v[0], v[7], v[6], v[5], v[4]);

        for (const auto value : { s.inputGain, s.outputGain, s.mix, s.width, s.drive, s.driveNormaliser })
            append (out, value);
    }

    return out;
}

std::string state (const char* path)
{
    std::ifstream in (path, std::ios::binary);
    const std::vector<char> blob (std::istreambuf_iterator<char> (in), {});
    TesselAudioProcessor processor;
    std::string out;
    append (out, (std::uint32_t) (processor.loadState (blob.data(), (int) blob.size()) ? 1 : 0));

    for (int i = 0; i < numValues; ++i)
    {
        auto& p = parameter (processor, i);
        append (out, p.convertFrom0to1 (p.getValue()));
    }

    return out;
}

std::string process (Reader in)
{
    const auto rate = in.next<double>();
    const auto frames = (int) in.next<std::uint32_t>();
    const auto numBlocks = (int) in.next<std::uint32_t>();

    struct Block
    {
        int frames;
        float values[numValues];
    };

    std::vector<Block> blocks ((size_t) numBlocks);
    int longest = 0, total = 0;

    for (auto& block : blocks)
    {
        block.frames = (int) in.next<std::uint32_t>();

        for (auto& value : block.values)
            value = in.next<float>();

        longest = std::max (longest, block.frames);
        total += block.frames;
    }

    if (total != frames)
        throw std::runtime_error ("the blocks hold " + std::to_string (total) + " frames, not " + std::to_string (frames));

    juce::AudioBuffer<float> signal (2, std::max (1, frames));

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < frames; ++i)
            signal.setSample (channel, i, in.next<float>());

    TesselAudioProcessor processor;
    processor.setPlayConfigDetails (2, 2, rate, longest);
    processor.prepareToPlay (rate, longest);
    juce::MidiBuffer midi;

    for (int start = 0, b = 0; b < numBlocks; start += blocks[(size_t) b].frames, ++b)
    {
        for (int i = 0; i < numValues; ++i)
            setExactly (processor, i, blocks[(size_t) b].values[i]);

        juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), 2, start, blocks[(size_t) b].frames);
        processor.processBlock (block, midi);
    }

    std::string out;

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < frames; ++i)
            append (out, signal.getSample (channel, i));

    return out;
}
} // namespace

int main (int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";

    try
    {
        if (argc == 3 && mode == "layout")
            write (argv[2], layout());
        else if (argc == 4 && mode == "snap")
            write (argv[3], snap (Reader (argv[2])));
        else if (argc == 4 && mode == "design")
            write (argv[3], design (Reader (argv[2])));
        else if (argc == 4 && mode == "state")
            write (argv[3], state (argv[2]));
        else if (argc == 4 && mode == "process")
            write (argv[3], process (Reader (argv[2])));
        else
        {
            std::fprintf (stderr, "usage: corvantis_web_reference layout OUT | snap IN OUT | design IN OUT | state IN OUT | process IN OUT\n");
            return 2;
        }
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "corvantis_web_reference: %s\n", e.what());
        return 1;
    }

    return 0;
}
