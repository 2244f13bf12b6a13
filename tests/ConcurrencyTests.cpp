// The audio thread runs processBlock back to back while the message thread
// moves every parameter, loads and saves states. Run under ThreadSanitizer in
// CI; in every build it checks that the output stays finite and within -1..+1.

#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

using namespace testing_helpers;

TEST (Concurrency, AudioThreadAgainstMessageThread)
{
    TesselAudioProcessor p;
    p.prepareToPlay (48000.0, 256);

    std::vector<std::vector<uint8_t>> states;
    {
        TesselAudioProcessor source;
        states.push_back (stateOf (source));
        for (auto* id : allIds())
            setPlain (source, id, 1.0e6f);
        states.push_back (stateOf (source));
        states.push_back (blobOf (R"(<?xml version="1.0"?> <PARAMETERS><PARAM id="drive" value="77.7"/></PARAMETERS>)"));
        states.push_back (blobOf ("<broken"));
    }

    const auto signal = makeTestSignal (4096, 3u, 1.0f);
    std::atomic<bool> stop { false };
    std::atomic<long> blocks { 0 };
    std::atomic<long> badSamples { 0 };

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        int offset = 0;

        while (! stop.load() || blocks.load() < 200)
        {
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, signal, ch, offset, 256);
            offset = (offset + 256) % (4096 - 256);

            p.processBlock (buffer, midi);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                {
                    const float v = buffer.getSample (ch, i);
                    if (! std::isfinite (v) || v < -1.0f || v > 1.0f)
                        badSamples.fetch_add (1);
                }

            blocks.fetch_add (1);
        }
    });

    while (blocks.load() == 0)
        std::this_thread::yield();

    std::mt19937 random (7);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);

    for (int round = 0; round < 2000; ++round)
    {
        for (auto* param : p.getParameters())
            param->setValueNotifyingHost (unit (random));

        juce::MemoryBlock saved;
        p.getStateInformation (saved);
        load (p, states[(size_t) round % states.size()]);

        if (round % 3 == 0)
            p.setStateInformation (saved.getData(), (int) saved.getSize());
    }

    stop = true;
    audio.join();

    EXPECT_GE (blocks.load(), 200);
    EXPECT_EQ (badSamples.load(), 0);
}
