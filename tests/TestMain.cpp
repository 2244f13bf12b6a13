#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// The value-tree state starts a timer, which wants a message manager to exist.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
