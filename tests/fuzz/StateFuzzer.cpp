// libFuzzer target: any bytes at all go to setStateInformation. Afterwards
// every parameter must be in its range and on its grid, and the saved state
// must reload to the same values; sanitizers catch the rest.

#include "StateInvariants.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Kept until the process ends: libFuzzer exits from inside its own driver,
    // after the framework's shutdown-time statics are gone.
    static auto* juce = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juce);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    TesselAudioProcessor processor;
    processor.setStateInformation (data, (int) std::min<size_t> (size, INT_MAX));

    if (const auto breach = stateInvariantBreach (processor); ! breach.empty())
    {
        std::fprintf (stderr, "state invariant broken: %s\n", breach.c_str());
        std::abort();
    }

    return 0;
}
