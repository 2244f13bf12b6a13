// Command-line access to the processor for the end-to-end tests:
//   corvantis_state_tool blob [id=value ...]        writes a state blob to stdout
//   corvantis_state_tool render BLOB RATE IN OUT [BLOCK]
//                                                   processes planar stereo float32
//   corvantis_state_tool maths                      prints the maths library's results
// The render runs the same processor the app runs, in blocks of 256 frames
// unless BLOCK says otherwise,
// and reports its cost on stderr.
// The Windows build makes it too, as the reference for audio under Wine.

#include "StateValues.h"
#include "TesselAudioProcessor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#if JUCE_WINDOWS
 #include <fcntl.h>
 #include <io.h>
#endif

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
    ParameterValues values;

    for (int i = 2; i < argc; ++i)
    {
        const juce::String assignment (argv[i]);
        const auto id = assignment.upToFirstOccurrenceOf ("=", false, false);

        if (processor.parameterState.getParameter (id) == nullptr)
        {
            std::cerr << "unknown parameter in " << argv[i] << "\n";
            return 2;
        }

        values.emplace_back (id, assignment.fromFirstOccurrenceOf ("=", false, false).getFloatValue());
    }

    const auto blob = stateBlobWith (values, processor);

#if JUCE_WINDOWS
    _setmode (_fileno (stdout), _O_BINARY); // no CR before the blob's LF bytes
#endif

    std::fwrite (blob.getData(), 1, blob.getSize(), stdout);
    return 0;
}

int render (int argc, char** argv)
{
    const int blockSize = argc > 6 ? std::max (1, std::atoi (argv[6])) : 256;
    const auto blob = readFile (argv[2]);
    const double rate = std::atof (argv[3]);
    const auto input = readFile (argv[4]);

    const int frames = (int) (input.size() / (2 * sizeof (float)));
    juce::AudioBuffer<float> buffer (2, frames);
    std::memcpy (buffer.getWritePointer (0), input.data(), (size_t) frames * sizeof (float));
    std::memcpy (buffer.getWritePointer (1), input.data() + (size_t) frames * sizeof (float), (size_t) frames * sizeof (float));

    TesselAudioProcessor processor;
    processor.setStateInformation (blob.data(), (int) blob.size());
    processor.prepareToPlay (rate, blockSize);

    juce::MidiBuffer midi;
    const auto started = std::chrono::steady_clock::now();

    for (int start = 0; start < frames; start += blockSize)
    {
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, start, std::min (blockSize, frames - start));
        processor.processBlock (block, midi);
    }

    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - started;
    std::cerr << "processing: " << took.count() / std::max (1, frames) << " ns per stereo frame\n";

    std::ofstream out (argv[5], std::ios::binary);
    out.write (reinterpret_cast<const char*> (buffer.getReadPointer (0)), (std::streamsize) ((size_t) frames * sizeof (float)));
    out.write (reinterpret_cast<const char*> (buffer.getReadPointer (1)), (std::streamsize) ((size_t) frames * sizeof (float)));
    return out.good() ? 0 : 1;
}

/** The maths library's results that the chain depends on, one a line as
    bits, so that two builds can be compared function by function: tanhf
    over the range the saturation sees, powf, sinf and cosf as the peaking
    design calls them, and every band's design on the parameter grid at
    three rates. */
int printMaths()
{
    const auto bits = [] (float v) { uint32_t b; std::memcpy (&b, &v, sizeof b); return b; };
    std::cout << std::hex;

    for (int i = -400000; i <= 400000; ++i)
    {
        const float x = (float) i * 0.0001f;
        std::cout << "tanhf " << bits (x) << " " << bits (std::tanh (x)) << "\n";
    }

    for (int step = -180; step <= 180; ++step)
    {
        const float gain = (float) step * 0.1f;
        std::cout << "powf " << bits (gain) << " " << bits (std::pow (10.0f, gain / 40.0f)) << "\n";
    }

    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const auto& band : corvantis::equaliserBands)
        {
            // The bands' centres are below 0.45 of these rates, so unclamped.
            const auto omega = (float) ((double) band.centreFrequency * 6.283185307179586 / rate);
            std::cout << "sinf " << bits (omega) << " " << bits (std::sin (omega)) << "\n"
                      << "cosf " << bits (omega) << " " << bits (std::cos (omega)) << "\n";

            for (int step = -180; step <= 180; ++step)
            {
                corvantis::BiquadSection section;
                corvantis::designPeakingSection (section, rate, band.centreFrequency, band.q, (float) step * 0.1f);
                std::cout << "design " << bits ((float) rate) << " " << bits (band.centreFrequency) << " " << step << " "
                          << bits (section.b0) << " " << bits (section.b1) << " " << bits (section.b2) << " "
                          << bits (section.a2) << "\n";
            }
        }

    return 0;
}
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    if (argc >= 2 && std::string (argv[1]) == "blob")
        return writeBlob (argc, argv);

    if ((argc == 6 || argc == 7) && std::string (argv[1]) == "render")
        return render (argc, argv);

    if (argc == 2 && std::string (argv[1]) == "maths")
        return printMaths();

    std::cerr << "usage: corvantis_state_tool blob [id=value ...] | render BLOB RATE IN OUT [BLOCK] | maths\n";
    return 2;
}
