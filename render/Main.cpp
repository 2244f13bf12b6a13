// corvantis-render: the effect on audio files, from the command line.

#include "FactoryPresetFolder.h"
#include "OutputFile.h"
#include "RenderFile.h"
#include "TesselAudioProcessor.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#if JUCE_WINDOWS
 #include <windows.h>
 #include <shellapi.h>
 #include <io.h>
 #define isatty _isatty
 #define fileno _fileno
#else
 #include <unistd.h>
#endif

namespace
{
using namespace corvantis::render;

struct Job
{
    juce::File input, output;
    std::atomic<float> progress { 0.0f };
    std::atomic<int> state { 0 }; // 0 waiting, 1 running, 2 finished
};

/** Makes the folder of -o, and its parents, where it is not there yet. */
juce::String makeOutputFolder (const juce::File& folder)
{
    if (folder.isDirectory())
        return {};

    if (folder.exists())
        return folder.getFullPathName() + ": the output folder is a file";

    if (const auto made = folder.createDirectory(); made.failed())
        return folder.getFullPathName() + ": the output folder cannot be made: " + made.getErrorMessage();

    return {};
}

int usageError (const juce::String& message)
{
    std::fprintf (stderr, "corvantis-render: %s\nTry 'corvantis-render --help'.\n", message.toRawUTF8());
    return 2;
}

/** The progress line on a terminal: each running file's share, and all of them. */
class ProgressLine
{
public:
    ProgressLine (std::vector<std::unique_ptr<Job>>& jobsToShow, bool enabled) : jobs (jobsToShow)
    {
        if (enabled)
            thread = std::thread ([this] { run(); });
    }

    ~ProgressLine()
    {
        {
            std::lock_guard<std::mutex> lock (mutex);
            finished = true;
        }
        wake.notify_all();

        if (thread.joinable())
            thread.join();

        clear();
    }

    /** Prints one line on standard error, above the progress line. */
    void report (const juce::String& line)
    {
        std::lock_guard<std::mutex> lock (mutex);
        clear();
        std::fprintf (stderr, "%s\n", line.toRawUTF8());
        std::fflush (stderr);
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock (mutex);

        do
            draw();
        while (! wake.wait_for (lock, std::chrono::milliseconds (200), [this] { return finished; }));

        draw(); // the whole, before the line goes
    }

    void draw()
    {
        float total = 0.0f;
        int done = 0;
        juce::String running;

        for (auto& job : jobs)
        {
            // A file is done once it is in place: until then its share
            // stops short of the whole, however much of it is written.
            const auto share = job->state == 2 ? 1.0f : std::min (job->progress.load(), 0.99f);
            total += share;
            done += job->state == 2 ? 1 : 0;

            if (job->state == 1)
                running << "  " << job->input.getFileName().substring (0, 24) << " "
                        << juce::roundToInt (share * 100.0f) << "%";
        }

        const auto fraction = total / (float) jobs.size();
        const int filled = juce::roundToInt (fraction * 20.0f);
        const auto line = "[" + juce::String::repeatedString ("#", filled) + juce::String::repeatedString (" ", 20 - filled) + "] "
                          + juce::String (juce::roundToInt (fraction * 100.0f)) + "% " + juce::String (done) + "/"
                          + juce::String ((int) jobs.size()) + running;
        std::fprintf (stderr, "\r%s\033[K", line.substring (0, 160).toRawUTF8());
        std::fflush (stderr);
        shown = true;
    }

    void clear()
    {
        if (shown)
            std::fprintf (stderr, "\r\033[K");

        shown = false;
    }

    std::vector<std::unique_ptr<Job>>& jobs;
    std::mutex mutex;
    std::condition_variable wake;
    bool finished = false, shown = false;
    std::thread thread;
};
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;
    juce::StringArray arguments;

#if JUCE_WINDOWS
    // The wide command line: argv holds the names in the ANSI code page.
    juce::ignoreUnused (argc, argv);
    int count = 0;

    if (auto** wide = CommandLineToArgvW (GetCommandLineW(), &count))
    {
        for (int i = 1; i < count; ++i)
            arguments.add (juce::String (wide[i]));

        LocalFree (wide);
    }
#else
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String (juce::CharPointer_UTF8 (argv[i])));
#endif

    Options options;

    if (auto error = parseOptions (arguments, options); error.isNotEmpty())
        return usageError (error);

    if (options.help)
    {
        std::printf ("%s", usageText().toRawUTF8());
        return 0;
    }

    if (options.version)
    {
        std::printf ("corvantis-render %s\n", CORVANTIS_VERSION_STRING);
        return 0;
    }

    juce::MemoryBlock state;

    if (auto error = buildState (options, factoryPresetFolder(), state); error.isNotEmpty())
        return usageError (error);

    std::vector<std::unique_ptr<Job>> jobs;

    for (const auto& name : options.inputs)
    {
        auto job = std::make_unique<Job>();
        job->input = juce::File::getCurrentWorkingDirectory().getChildFile (name);
        job->output = options.outputFolder != juce::File() ? options.outputFolder.getChildFile (job->input.getFileName())
                                                           : options.output;

        for (auto& other : jobs)
            if (other->output == job->output)
                return usageError ("two inputs would both be written to " + job->output.getFullPathName());

        jobs.push_back (std::move (job));
    }

    // The output folder, parents included, before any file starts: a folder
    // that cannot be made is one error, not one for each file.
    if (options.outputFolder != juce::File())
    {
        if (auto error = makeOutputFolder (options.outputFolder); error.isNotEmpty())
        {
            std::fprintf (stderr, "corvantis-render: %s\n", error.toRawUTF8());
            return 1;
        }
    }

    // One processor a thread, each given the state here, on the main thread.
    const int cores = (int) std::max (1u, std::thread::hardware_concurrency());
    const int threads = std::min ((int) jobs.size(), options.jobs > 0 ? options.jobs : cores);
    std::vector<std::unique_ptr<TesselAudioProcessor>> processors;

    for (int i = 0; i < threads; ++i)
    {
        processors.push_back (std::make_unique<TesselAudioProcessor>());
        processors.back()->setStateInformation (state.getData(), (int) state.getSize());
    }

    removeTemporaryFilesOnInterrupt();

    std::atomic<size_t> next { 0 };
    std::atomic<int> failures { 0 };
    ProgressLine progress (jobs, ! options.quiet && isatty (fileno (stderr)));

    const auto work = [&] (TesselAudioProcessor& processor) {
        for (size_t index = next++; index < jobs.size(); index = next++)
        {
            auto& job = *jobs[index];
            job.state = 1;
            const auto error = renderFile (processor, job.input, job.output, options.format, options.force, job.progress);
            job.progress = 1.0f;
            job.state = 2;

            if (error.isNotEmpty())
            {
                ++failures;
                progress.report ("corvantis-render: " + error);
            }
        }
    };

    std::vector<std::thread> workers;

    for (int i = 1; i < threads; ++i)
        workers.emplace_back (work, std::ref (*processors[(size_t) i]));

    work (*processors[0]);

    for (auto& worker : workers)
        worker.join();

    return failures > 0 ? 1 : 0;
}
