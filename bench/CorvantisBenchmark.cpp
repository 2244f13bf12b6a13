// Speed of the audio path: the processor's processBlock beside the floor (the
// filter and tanh work of a frame, with the C library's tanhf), beside the
// same effect built with juce::dsp, and as a host sees it through the VST3
// bundle; automation inside a block through the CLAP; the processor on each
// of its equaliser paths and each of its tanh paths against the floor and the
// six filter sections alone; and the bound that this CPU's latencies put on
// the filters. Prints nanoseconds per stereo
// frame, the real-time factor at 48 kHz, and the ratios of the medians
// measured in this one run.

#include "BlockTanh.h"
#include "FilterBands.h"
#include "HostedClap.h"
#include "HostedVst3.h"
#include "PeerChain.h"
#include "StereoChain.h"
#include "TesselAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <map>
#include <random>

namespace
{
constexpr double sampleRate = 48000.0;
const std::vector<int> blockSizes { 16, 64, 128, 256, 1000 }; // 128: an AudioWorklet's quantum

const PeerChain::Settings tuned { 4.5f, -6.3f, 2.2f, 9.9f, 37.5f, 160.0f, 80.0f, -2.5f };

juce::AudioBuffer<float> makeSignal (int frames)
{
    juce::AudioBuffer<float> buffer (2, frames);
    std::mt19937 random (42);
    std::uniform_real_distribution<float> noise (-0.3f, 0.3f);

    for (int i = 0; i < frames; ++i)
    {
        const auto phase = 2.0 * juce::MathConstants<double>::pi * (double) i / sampleRate;
        buffer.setSample (0, i, (float) (0.5 * std::sin (220.0 * phase)) + noise (random));
        buffer.setSample (1, i, (float) (0.4 * std::sin (3100.0 * phase)) + noise (random));
    }

    return buffer;
}

void setCounters (benchmark::State& state, int frames)
{
    using Counter = benchmark::Counter;
    state.counters["per_frame"] = Counter ((double) frames, Counter::kIsIterationInvariantRate | Counter::kInvert);
    state.counters["rt_factor"] = Counter ((double) frames / sampleRate, Counter::kIsIterationInvariantRate);
}

void setTuned (TesselAudioProcessor& p)
{
    const std::pair<const char*, float> values[] = {
        { "input", tuned.input }, { "low", tuned.low }, { "mid", tuned.mid }, { "high", tuned.high }, { "drive", tuned.drive }, { "width", tuned.width }, { "mix", tuned.mix }, { "output", tuned.output }
    };

    for (const auto& [id, value] : values)
    {
        auto* parameter = p.parameterState.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }
}

void processorBenchmark (benchmark::State& state, bool useTuned)
{
    const int frames = (int) state.range (0);
    TesselAudioProcessor processor;
    if (useTuned)
        setTuned (processor);
    processor.prepareToPlay (sampleRate, frames);

    auto buffer = makeSignal (frames);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    setCounters (state, frames);
}

void BM_Processor_Defaults (benchmark::State& state) { processorBenchmark (state, false); }
void BM_Processor_Tuned (benchmark::State& state) { processorBenchmark (state, true); }

// A tail decaying from -60 dB through the subnormal range towards silence:
// with flush-to-zero in force the time per block stays that of loud input.
void BM_Processor_DecayingTail (benchmark::State& state)
{
    const int frames = (int) state.range (0);
    TesselAudioProcessor processor;
    setTuned (processor);
    processor.prepareToPlay (sampleRate, frames);

    constexpr int tailLength = 48000;
    juce::AudioBuffer<float> tail (2, tailLength);
    for (int i = 0; i < tailLength; ++i)
        for (int ch = 0; ch < 2; ++ch)
            tail.setSample (ch, i, 1.0e-3f * std::pow (0.997f, (float) i) * (i % 2 == 0 ? 1.0f : -1.0f));

    juce::AudioBuffer<float> buffer (2, frames);
    juce::MidiBuffer midi;
    int position = 0;

    for (auto _ : state)
    {
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, tail, ch, position, frames);
        position = (position + frames) % (tailLength - frames);

        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    setCounters (state, frames);
}

// The work of a frame as plain scalar code: six biquad steps, the two
// channels side by side sample by sample, and then, for the floor, the C
// library's tanhf on each channel in a tight pass of its own.
void runFloor (corvantis::EqualiserBank& bank, juce::AudioBuffer<float>& buffer, bool withTanh)
{
    const int frames = buffer.getNumSamples();
    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);

    for (int i = 0; i < frames; ++i)
    {
        float l = left[i], r = right[i];

        for (size_t band = 0; band < 3; ++band)
        {
            l = bank[0][band].processSample (l);
            r = bank[1][band].processSample (r);
        }

        left[i] = l;
        right[i] = r;
    }

    if (withTanh)
    {
        for (int i = 0; i < frames; ++i)
            left[i] = std::tanh (left[i]);

        for (int i = 0; i < frames; ++i)
            right[i] = std::tanh (right[i]);
    }

    benchmark::DoNotOptimize (buffer.getReadPointer (0));
    benchmark::ClobberMemory();
}

corvantis::EqualiserBank makeTunedBank()
{
    corvantis::EqualiserBank bank {};
    corvantis::designEqualiserBank (bank, sampleRate, { tuned.low, tuned.mid, tuned.high });
    return bank;
}

void BM_Floor (benchmark::State& state)
{
    const int frames = (int) state.range (0);
    auto bank = makeTunedBank();
    auto buffer = makeSignal (frames);

    for (auto _ : state)
        runFloor (bank, buffer, true);

    setCounters (state, frames);
}

// The processor on each of the paths of one of its parts (the tanh or the
// equaliser), beside the floor and the filters alone. The paths, the floor
// and the filters alternate block by block, each timed on its own, so that the
// machine's changing speed weighs on all of them alike. Every block starts
// from the same input: the output fed back in would drift towards the clip.
// The counters: one per path (NaN where the build or the CPU lacks it), then
// "floor_ns" and "biquads_ns".
template <typename Path, size_t numPaths>
void timePathsInTurn (benchmark::State& state, const std::pair<Path, const char*> (&paths)[numPaths],
                      const char* const (&counters)[numPaths + 2], Path (*currentPath)() noexcept,
                      bool (*setPath) (Path) noexcept, TesselAudioProcessor& processor,
                      const juce::AudioBuffer<float>& input)
{
    const int frames = input.getNumSamples();
    const auto chosen = currentPath();
    processor.prepareToPlay (sampleRate, frames);
    auto floorBank = makeTunedBank(), biquadsBank = makeTunedBank();
    juce::AudioBuffer<float> processed (input), floor (input), biquads (input);
    juce::MidiBuffer midi;

    using Clock = std::chrono::steady_clock;
    Clock::duration times[numPaths + 2] {};
    bool available[numPaths] {};
    for (size_t p = 0; p < numPaths; ++p)
        available[p] = setPath (paths[p].first);

    const auto timed = [&] (size_t slot, auto&& work) {
        const auto start = Clock::now();
        work();
        times[slot] += Clock::now() - start;
    };

    for (auto _ : state)
    {
        for (size_t p = 0; p < numPaths; ++p)
        {
            if (! available[p])
                continue;

            setPath (paths[p].first);
            for (int ch = 0; ch < 2; ++ch)
                processed.copyFrom (ch, 0, input, ch, 0, frames);

            timed (p, [&] {
                processor.processBlock (processed, midi);
                benchmark::DoNotOptimize (processed.getReadPointer (0));
                benchmark::ClobberMemory();
            });
        }

        timed (numPaths, [&] { runFloor (floorBank, floor, true); });
        timed (numPaths + 1, [&] { runFloor (biquadsBank, biquads, false); });
    }

    setPath (chosen);

    for (size_t slot = 0; slot < numPaths + 2; ++slot)
        state.counters[counters[slot]] = slot < numPaths && ! available[slot]
                                             ? std::nan ("")
                                             : std::chrono::duration<double, std::nano> (times[slot]).count() / ((double) state.iterations() * frames);
}

// The processor at its defaults on each of its tanh paths, for music (second
// argument 0) or silence (1).
const std::pair<corvantis::TanhPath, const char*> tanhPaths[] = {
    { corvantis::TanhPath::cLibrary, "tanhf" }, { corvantis::TanhPath::sse2, "SSE2" }, { corvantis::TanhPath::avx2, "AVX2" }
};
const char* const tanhCounters[] = { "tanhf_ns", "sse2_ns", "avx2_ns", "floor_ns", "biquads_ns" };

void BM_TanhPaths (benchmark::State& state)
{
    TesselAudioProcessor processor;
    auto input = makeSignal ((int) state.range (0));
    if (state.range (1) != 0)
        input.clear();

    timePathsInTurn (state, tanhPaths, tanhCounters, corvantis::tanhBlockPath, corvantis::setTanhBlockPath,
                     processor, input);
}

// The processor at the tuned values on each of its equaliser paths.
const std::pair<corvantis::FilterPath, const char*> filterPaths[] = {
    { corvantis::FilterPath::perSample, "per sample" }, { corvantis::FilterPath::sse2, "SSE2" }, { corvantis::FilterPath::avx, "AVX" }
};
const char* const filterCounters[] = { "per_sample_ns", "sse2_ns", "avx_ns", "floor_ns", "biquads_ns" };

void BM_FilterPaths (benchmark::State& state)
{
    TesselAudioProcessor processor;
    setTuned (processor);
    timePathsInTurn (state, filterPaths, filterCounters, corvantis::filterBandsPath, corvantis::setFilterBandsPath,
                     processor, makeSignal ((int) state.range (0)));
}

/** Nanoseconds per step of a chain of dependent operations, each step's
    operations waiting on the step before: the latency, not the throughput. */
template <typename Step>
double chainNanoseconds (Step&& step)
{
    constexpr int steps = 20000000;
    float y = 0.5f;
    const auto start = std::chrono::steady_clock::now();

    for (int i = 0; i < steps; ++i)
    {
        y = step (y);
        // An empty asm that claims to change y: the compiler can neither
        // fold the chain nor interleave its steps.
        asm volatile(""
                     : "+x"(y));
    }

    benchmark::DoNotOptimize (y);
    return std::chrono::duration<double, std::nano> (std::chrono::steady_clock::now() - start).count() / steps;
}

void BM_Peer (benchmark::State& state)
{
    const int frames = (int) state.range (0);
    PeerChain peer;
    peer.prepare (sampleRate, frames);

    auto buffer = makeSignal (frames);

    for (auto _ : state)
    {
        peer.process (buffer, tuned);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    setCounters (state, frames);
}

// A block through the built VST3 bundle as a host drives it (IAudioProcessor::
// process, separate input and output buffers, the wrapper's own copy of the
// input to the output included) against processBlock on a copy of the same
// input, both at the default values. The two alternate block by block, each
// timed on its own, so that other work on the machine weighs on both alike.
void BM_Vst3Wrapper (benchmark::State& state)
{
    const int frames = (int) state.range (0);
    HostedVst3 plugin (CORVANTIS_VST3_MODULE, sampleRate, frames);
    if (! plugin.isReady())
    {
        state.SkipWithError ("the VST3 module did not load");
        return;
    }

    TesselAudioProcessor processor;
    processor.prepareToPlay (sampleRate, frames);

    const auto input = makeSignal (frames);
    juce::AudioBuffer<float> buffer (input), output (2, frames);
    juce::MidiBuffer midi;

    const auto runAlone = [&] {
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, input, ch, 0, frames);
        processor.processBlock (buffer, midi);
    };
    const auto runWrapped = [&] { plugin.process (input.getArrayOfReadPointers(), output.getArrayOfWritePointers(), frames); };

    // The first blocks must agree, or the figure is not of the effect.
    runAlone();
    runWrapped();
    for (int ch = 0; ch < 2; ++ch)
        if (std::memcmp (buffer.getReadPointer (ch), output.getReadPointer (ch), sizeof (float) * (size_t) frames) != 0)
        {
            state.SkipWithError ("the VST3 module's output is not the processor's");
            return;
        }

    using Clock = std::chrono::steady_clock;
    Clock::duration alone {}, wrapped {};

    for (auto _ : state)
    {
        const auto start = Clock::now();
        runAlone();
        const auto middle = Clock::now();
        runWrapped();
        const auto end = Clock::now();

        alone += middle - start;
        wrapped += end - middle;
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::DoNotOptimize (output.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    const auto perFrame = [&] (Clock::duration d) {
        return std::chrono::duration<double, std::nano> (d).count() / ((double) state.iterations() * frames);
    };
    state.counters["alone_ns"] = perFrame (alone);
    state.counters["vst3_ns"] = perFrame (wrapped);
    state.counters["vst3/alone"] = perFrame (wrapped) / perFrame (alone);
}

// Automation through the built Corvantis.clap, which cuts a block at each
// parameter event and runs processBlock on each piece: 512-frame blocks with
// 0, 1, 8 or 64 events spread over each, every one a new value for the
// parameter, on "Output" (a gain: the cost of the cut alone) or "Low EQ" (its
// band designed again for each piece).
constexpr int clapEventBlock = 512;

void BM_ClapEvents (benchmark::State& state)
{
    const auto numEvents = (uint32_t) state.range (0);
    const auto parameter = (clap_id) state.range (1);
    HostedClap plugin (CORVANTIS_CLAP_MODULE, sampleRate, clapEventBlock);
    if (! plugin.isReady())
    {
        state.SkipWithError ("the CLAP module did not load");
        return;
    }

    const auto input = makeSignal (clapEventBlock);
    juce::AudioBuffer<float> output (2, clapEventBlock);

    // Two sets of values, taken in turn, so that every event changes one.
    std::vector<clap_event_param_value_t> events[2];
    for (uint32_t i = 0; i < numEvents; ++i)
        for (int set = 0; set < 2; ++set)
            events[set].push_back (HostedClap::valueEvent (i * clapEventBlock / numEvents, parameter,
                                                           (set == 0 ? -6.0 : -3.0) + 0.1 * (i % 10)));

    int set = 0;
    for (auto _ : state)
    {
        plugin.process (input.getArrayOfReadPointers(), output.getArrayOfWritePointers(), clapEventBlock, events[set]);
        set = 1 - set;
        benchmark::DoNotOptimize (output.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    setCounters (state, clapEventBlock);
}

// A prepare at a new rate: the memory is cleared and all six sections designed.
void BM_PrepareToPlay (benchmark::State& state)
{
    TesselAudioProcessor processor;
    setTuned (processor);
    bool alternate = false;

    for (auto _ : state)
    {
        processor.prepareToPlay (alternate ? 44100.0 : sampleRate, 256);
        alternate = ! alternate;
    }
}

// Everything processBlock does before its first sample: the parameter reads
// and the filter design, seen through a block of no samples.
void BM_BlockSetup (benchmark::State& state)
{
    TesselAudioProcessor processor;
    setTuned (processor);
    processor.prepareToPlay (sampleRate, 256);
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;

    for (auto _ : state)
        processor.processBlock (empty, midi);
}

void blockSizeArgs (benchmark::internal::Benchmark* b)
{
    for (int size : blockSizes)
        b->Arg (size);
    b->Unit (benchmark::kMicrosecond);
}

BENCHMARK (BM_Processor_Defaults)->Apply (blockSizeArgs);
BENCHMARK (BM_Processor_Tuned)->Apply (blockSizeArgs);
BENCHMARK (BM_Processor_DecayingTail)->Apply (blockSizeArgs);
BENCHMARK (BM_Floor)->Apply (blockSizeArgs);

void tanhPathArgs (benchmark::internal::Benchmark* b)
{
    for (int silent : { 0, 1 })
        for (int size : blockSizes)
            b->Args ({ size, silent });
    b->Unit (benchmark::kMicrosecond);
}

BENCHMARK (BM_TanhPaths)->Apply (tanhPathArgs);
BENCHMARK (BM_FilterPaths)->Apply (blockSizeArgs);
BENCHMARK (BM_Peer)->Apply (blockSizeArgs);
BENCHMARK (BM_Vst3Wrapper)->Apply (blockSizeArgs);
BENCHMARK (BM_ClapEvents)->ArgsProduct ({ { 0, 1, 8, 64 }, { 7, 1 } })->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_PrepareToPlay)->Unit (benchmark::kNanosecond);
BENCHMARK (BM_BlockSetup)->Unit (benchmark::kNanosecond);

/** Keeps the medians (or, without repetitions, the single runs) for the summary. */
class SummaryReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        for (const auto& run : runs)
        {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";

            if (median || run.run_type == Run::RT_Iteration)
            {
                if (auto it = run.counters.find ("per_frame"); it != run.counters.end())
                    nsPerFrame[run.run_name.str()] = it->second.value * 1.0e9;

                for (const auto& [name, counter] : run.counters)
                    if (name != "per_frame" && name != "rt_factor")
                        nsPerFrame[run.run_name.str() + ":" + name] = counter.value;
            }
        }

        ConsoleReporter::ReportRuns (runs);
    }

    void printSummary() const
    {
        std::printf ("\nns per stereo frame (median) and ratios, 48 kHz\n");
        std::printf ("%6s %10s %10s %10s %10s %10s %14s %14s %12s %12s %10s %10s %12s\n", "frames", "defaults", "tuned",
                     "decaying", "floor", "peer", "tuned/floor", "defaults/floor", "peer/tuned", "rt (tuned)",
                     "alone", "vst3", "vst3/alone");

        for (int size : blockSizes)
        {
            const auto get = [this, size] (const std::string& name, const char* counter = nullptr) {
                auto key = name + "/" + std::to_string (size);
                if (counter != nullptr)
                    key += std::string (":") + counter;
                auto it = nsPerFrame.find (key);
                return it == nsPerFrame.end() ? std::nan ("") : it->second;
            };

            const double defaults = get ("BM_Processor_Defaults"), tunedNs = get ("BM_Processor_Tuned");
            const double floor = get ("BM_Floor"), peer = get ("BM_Peer"), decay = get ("BM_Processor_DecayingTail");

            std::printf ("%6d %10.2f %10.2f %10.2f %10.2f %10.2f %14.3f %14.3f %12.3f %12.0f %10.2f %10.2f %12.3f\n",
                         size, defaults, tunedNs, decay, floor, peer, tunedNs / floor, defaults / floor, peer / tunedNs,
                         1.0e9 / (tunedNs * sampleRate), get ("BM_Vst3Wrapper", "alone_ns"),
                         get ("BM_Vst3Wrapper", "vst3_ns"), get ("BM_Vst3Wrapper", "vst3/alone"));
        }

        printFilterSummary();
        printTanhSummary();
        printClapEventsSummary();
    }

    /** What automation within a block costs the CLAP, against no events. */
    void printClapEventsSummary() const
    {
        std::printf ("\nthe CLAP with parameter events in %d-frame blocks: ns per stereo frame (median), 48 kHz\n", clapEventBlock);
        std::printf ("%10s %10s %10s %10s %10s\n", "events", "Output", "ratio", "Low EQ", "ratio");

        const auto get = [this] (int events, int parameter) {
            auto it = nsPerFrame.find ("BM_ClapEvents/" + std::to_string (events) + "/" + std::to_string (parameter));
            return it == nsPerFrame.end() ? std::nan ("") : it->second;
        };

        for (int events : { 0, 1, 8, 64 })
            std::printf ("%10d %10.2f %10.3f %10.2f %10.3f\n", events, get (events, 7), get (events, 7) / get (0, 7),
                         get (events, 1), get (events, 1) / get (0, 1));
    }

    /** The processor at the tuned values on each equaliser path, against the
        floor, the six sections alone and the juce::dsp peer; and the bound. */
    void printFilterSummary() const
    {
        std::printf ("\nthe processor on each equaliser path, tuned: ns per stereo frame (median) and ratios, 48 kHz; "
                     "this build runs %s\n",
                     filterPaths[(int) corvantis::filterBandsPath()].second);
        std::printf ("%6s %10s %8s %8s %8s %10s %8s %10s %12s %10s %13s\n", "frames", "per sample", "SSE2", "AVX",
                     "floor", "6 sections", "peer", "run/floor", "run/sections", "peer/run", "per sample/run");

        const int chosen = (int) corvantis::filterBandsPath();

        for (int size : blockSizes)
        {
            const auto get = [this, size] (const std::string& key) {
                auto it = nsPerFrame.find (key);
                return it == nsPerFrame.end() ? std::nan ("") : it->second;
            };
            const auto counter = [&] (const char* name) {
                return get ("BM_FilterPaths/" + std::to_string (size) + ":" + name);
            };

            const double paths[] = { counter ("per_sample_ns"), counter ("sse2_ns"), counter ("avx_ns") };
            const double floor = counter ("floor_ns"), sections = counter ("biquads_ns");
            const double peer = get ("BM_Peer/" + std::to_string (size)), run = paths[chosen];

            std::printf ("%6d %10.2f %8.2f %8.2f %8.2f %10.2f %8.2f %10.3f %12.3f %10.3f %13.3f\n", size, paths[0],
                         paths[1], paths[2], floor, sections, peer, run / floor, run / sections, peer / run,
                         paths[0] / run);
        }

        // The filters' bound: each section's own feedback, a1 * y1 and then
        // two subtractions, is a chain no order of work can shorten. The
        // values stay normal: a subnormal would slow the chain down.
        const float a = 0.999f, b = 0.25f, c = 0.125f;
        const double feedback = chainNanoseconds ([&] (float y) { return (b - a * y) - c; });
        const double add = chainNanoseconds ([&] (float y) { return y + c; });
        const double multiply = chainNanoseconds ([] (float y) { return y * 1.0000001f; });
        std::printf ("\nthe bound on the filters: a multiply and two subtractions, dependent, take %.2f ns "
                     "(a dependent addition %.2f ns, a multiplication %.2f ns); no equaliser path can filter a "
                     "frame in less\n",
                     feedback, add, multiply);
    }

    /** The processor at its defaults on each tanh path, against the floor (the
        filters and the C library's tanhf) and the filters alone. */
    void printTanhSummary() const
    {
        std::printf ("\nthe processor on each tanh path: ns per stereo frame (median) and ratios, 48 kHz; "
                     "this build runs %s\n",
                     tanhPaths[(int) corvantis::tanhBlockPath()].second);
        std::printf ("%6s %8s %8s %8s %8s %8s %8s %11s %13s %11s %13s %12s\n", "frames", "input", "tanhf", "SSE2",
                     "AVX2", "floor", "biquads", "AVX2/floor", "AVX2/biquads", "SSE2/floor", "SSE2/biquads",
                     "tanhf/AVX2");

        for (int silent : { 0, 1 })
        {
            for (int size : blockSizes)
            {
                const auto get = [this, size, silent] (const char* counter) {
                    const auto key = "BM_TanhPaths/" + std::to_string (size) + "/" + std::to_string (silent) + ":"
                                     + counter;
                    auto it = nsPerFrame.find (key);
                    return it == nsPerFrame.end() ? std::nan ("") : it->second;
                };

                const double library = get ("tanhf_ns"), sse2 = get ("sse2_ns"), avx2 = get ("avx2_ns");
                const double floor = get ("floor_ns"), biquads = get ("biquads_ns");

                std::printf ("%6d %8s %8.2f %8.2f %8.2f %8.2f %8.2f %11.3f %13.3f %11.3f %13.3f %12.3f\n", size,
                             silent != 0 ? "silence" : "music", library, sse2, avx2, floor, biquads, avx2 / floor,
                             avx2 / biquads, sse2 / floor, sse2 / biquads, library / avx2);
            }
        }
    }

private:
    std::map<std::string, double> nsPerFrame;
};
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    reporter.printSummary();
    benchmark::Shutdown();
    return 0;
}
