// Command-line access to the processor for the end-to-end tests:
//   corvantis_state_tool blob [id=value ...]        writes a state blob to stdout
//   corvantis_state_tool render BLOB RATE IN OUT    processes planar stereo float32
// The render runs the same processor the app runs, in blocks of 256 frames.

#include "TesselAudioProcessor.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

namespace
{
    std::vector<char> readFile (const char* path)
    {
        std::ifstream in (path, std::ios::binary);
        return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
    }

    int writeBlob (int argc, char** argv)
    {
        TesselAudioProcessor processor;

        for (int i = 2; i < argc; ++i)
        {
            const juce::String assignment (argv[i]);
            auto* parameter = processor.parameterState.getParameter (assignment.upToFirstOccurrenceOf ("=", false, false));

            if (parameter == nullptr)
            {
                std::cerr << "unknown parameter in " << argv[i] << "\n";
                return 2;
            }

            parameter->setValueNotifyingHost (parameter->convertTo0to1 (assignment.fromFirstOccurrenceOf ("=", false, false).getFloatValue()));
        }

        juce::MemoryBlock blob;
        processor.getStateInformation (blob);
        std::fwrite (blob.getData(), 1, blob.getSize(), stdout);
        return 0;
    }

    int render (char** argv)
    {
        const auto blob = readFile (argv[2]);
        const double rate = std::atof (argv[3]);
        const auto input = readFile (argv[4]);

        const int frames = (int) (input.size() / (2 * sizeof (float)));
        juce::AudioBuffer<float> buffer (2, frames);
        std::memcpy (buffer.getWritePointer (0), input.data(), (size_t) frames * sizeof (float));
        std::memcpy (buffer.getWritePointer (1), input.data() + (size_t) frames * sizeof (float), (size_t) frames * sizeof (float));

        TesselAudioProcessor processor;
        processor.setStateInformation (blob.data(), (int) blob.size());
        processor.prepareToPlay (rate, 256);

        juce::MidiBuffer midi;
        for (int start = 0; start < frames; start += 256)
        {
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, start, std::min (256, frames - start));
            processor.processBlock (block, midi);
        }

        std::ofstream out (argv[5], std::ios::binary);
        out.write (reinterpret_cast<const char*> (buffer.getReadPointer (0)), (std::streamsize) ((size_t) frames * sizeof (float)));
        out.write (reinterpret_cast<const char*> (buffer.getReadPointer (1)), (std::streamsize) ((size_t) frames * sizeof (float)));
        return out.good() ? 0 : 1;
    }
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    if (argc >= 2 && std::string (argv[1]) == "blob")
        return writeBlob (argc, argv);

    if (argc == 6 && std::string (argv[1]) == "render")
        return render (argv);

    std::cerr << "usage: corvantis_state_tool blob [id=value ...] | render BLOB RATE IN OUT\n";
    return 2;
}
