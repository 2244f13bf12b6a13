#pragma once

#include <memory>
#include <string>

/** The VST3 bundle's module as a host drives it: loaded from its file, one
    stereo effect set up at a rate and largest block, processing 32-bit float
    buffers through IAudioProcessor::process. Only what a block costs is kept;
    no parameters, no controller, no editor. */
class HostedVst3
{
public:
    HostedVst3 (const std::string& modulePath, double sampleRate, int maxBlock);
    ~HostedVst3();

    /** False when the module, its factory or its effect could not be set up. */
    bool isReady() const noexcept;

    /** Processes `frames` frames from the two input channels into the two output ones. */
    void process (const float* const* inputs, float* const* outputs, int frames) noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
