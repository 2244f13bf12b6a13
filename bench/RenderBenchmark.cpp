// corvantis-render's speed and memory, as figures: a 10-minute 24-bit stereo
// WAV rendered on one core and, as --jobs 2 does, two at once on two threads,
// each against the cost of reading and writing the file alone; and the peak
// memory of the program on an hour-long file.

#include "AudioFileReader.h"
#include "AudioFileWriter.h"
#include "FileStreams.h"
#include "RenderFile.h"
#include "TesselAudioProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cstdio>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>

// Passed to posix_spawn so that the child inherits this program's environment.
extern char** environ;

namespace
{
constexpr double rate = 48000.0;

void writeTestFile (const juce::File& file, double seconds)
{
    juce::WavAudioFormat wav;
    file.deleteFile();
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate, 2, 24, {}, 0));
    juce::AudioBuffer<float> block (2, 4096);
    juce::Random random (1);
    const auto frames = (juce::int64) (seconds * rate);

    for (juce::int64 start = 0; start < frames; start += block.getNumSamples())
    {
        const int n = (int) std::min<juce::int64> (block.getNumSamples(), frames - start);

        for (int i = 0; i < n; ++i)
        {
            const auto t = (double) (start + i) / rate;
            block.setSample (0, i, (float) (0.5 * std::sin (6.283185307179586 * 110.0 * t)) + 0.2f * (random.nextFloat() - 0.5f));
            block.setSample (1, i, (float) (0.4 * std::sin (6.283185307179586 * 2500.0 * t)) + 0.2f * (random.nextFloat() - 0.5f));
        }

        writer->writeFromAudioSampleBuffer (block, 0, n);
    }
}

template <typename Function>
double secondsOf (Function&& function)
{
    const auto started = std::chrono::steady_clock::now();
    function();
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
}

// Reading and writing alone: the core's reader and 24-bit writer, as the
// renderer runs them, in its block size, with no processing between.
void copyFile (const juce::File& input, const juce::File& output)
{
    corvantis::render::FileSource source (new juce::FileInputStream (input));
    std::string reason;
    const auto reader = corvantis::audiofiles::AudioFileReader::open (source, reason);
    output.deleteFile();
    juce::FileOutputStream stream (output);
    corvantis::render::StreamSink sink (stream);
    const auto writer = corvantis::audiofiles::AudioFileWriter::create (sink, corvantis::audiofiles::FileKind::wav, rate, 24, false, reason);
    juce::AudioBuffer<float> block (2, corvantis::render::blockSize);

    for (int n; (n = reader->read (block.getWritePointer (0), block.getWritePointer (1), block.getNumSamples())) > 0;)
        writer->write (block.getReadPointer (0), block.getReadPointer (1), n);

    writer->finish();
}

void render (const juce::File& input, const juce::File& output)
{
    TesselAudioProcessor processor;
    processor.getParameters()[4]->setValueNotifyingHost (0.4f); // some drive
    std::atomic<float> progress { 0.0f };
    const auto error = corvantis::render::renderFile (processor, input, output, {}, true, progress);

    if (error.isNotEmpty())
    {
        std::fprintf (stderr, "render failed: %s\n", error.toRawUTF8());
        std::exit (1);
    }
}

// The program itself on the file: its peak resident memory in MB.
double peakMegabytesOfProgram (const juce::File& input, const juce::File& output)
{
    const std::string program = CORVANTIS_RENDER, in = input.getFullPathName().toStdString(),
                      out = output.getFullPathName().toStdString();
    char* arguments[] = { const_cast<char*> (program.c_str()), const_cast<char*> ("--force"), const_cast<char*> ("--quiet"),
                          const_cast<char*> (in.c_str()), const_cast<char*> (out.c_str()), nullptr };
    pid_t child = 0;

    if (posix_spawn (&child, program.c_str(), nullptr, nullptr, arguments, environ) != 0)
        return -1.0;

    int status = 0;
    struct rusage usage
    {};
    wait4 (child, &status, 0, &usage);
    return WIFEXITED (status) && WEXITSTATUS (status) == 0 ? (double) usage.ru_maxrss / 1024.0 : -1.0;
}
}

int main()
{
    juce::ScopedJuceInitialiser_GUI framework;
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("corvantis-render-benchmark");
    folder.createDirectory();
    const auto cleanUp = [&] { folder.deleteRecursively(); };

    const double seconds = 600.0;
    const auto input = folder.getChildFile ("ten-minutes.wav"), second = folder.getChildFile ("ten-minutes-2.wav");
    writeTestFile (input, seconds);
    input.copyFileTo (second);

    const auto copy = secondsOf ([&] { copyFile (input, folder.getChildFile ("copy.wav")); });
    const auto one = secondsOf ([&] { render (input, folder.getChildFile ("out.wav")); });
    const auto two = secondsOf ([&] {
        std::thread other ([&] { render (second, folder.getChildFile ("out-2.wav")); });
        render (input, folder.getChildFile ("out-1.wav"));
        other.join();
    });

    std::printf ("A 10-minute 24-bit stereo WAV at 48 kHz (goal: 300x real time per core)\n");
    std::printf ("  reading and writing alone:   %7.1f x real time (%.2f s)\n", seconds / copy, copy);
    std::printf ("  render on one core:          %7.1f x real time (%.2f s), %.2f x the time of reading and writing\n",
                 seconds / one, one, one / copy);
    std::printf ("  two files on two threads:    %7.1f x real time each, %.1f x together (%.2f s)\n",
                 seconds / two, 2.0 * seconds / two, two);

    const auto hour = folder.getChildFile ("one-hour.wav");
    folder.getChildFile ("copy.wav").deleteFile();
    second.deleteFile();
    writeTestFile (hour, 3600.0);
    std::printf ("An hour-long file through corvantis-render (goal: under 100 MB)\n");
    std::printf ("  peak resident memory:        %7.1f MB\n", peakMegabytesOfProgram (hour, folder.getChildFile ("one-hour-out.wav")));
    cleanUp();
    return 0;
}
