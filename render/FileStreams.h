#pragma once

#include "ByteStreams.h"

#include <juce_core/juce_core.h>

namespace corvantis::render
{

/** An input file through a buffer of a megabyte: the readers ask for a few
    kilobytes at a time, each a system call on its own. */
class FileSource final : public audiofiles::ByteSource
{
public:
    /** Takes the stream, which must have opened. */
    explicit FileSource (juce::FileInputStream* file);

    size_t read (void* destination, size_t size) override;
    bool seek (uint64_t position) override;
    uint64_t position() override;
    uint64_t size() override { return length; }

private:
    const uint64_t length;
    juce::BufferedInputStream stream;
};

/** A writer's bytes through one of the framework's output streams. */
class StreamSink final : public audiofiles::ByteSink
{
public:
    explicit StreamSink (juce::OutputStream& output) : stream (output) {}

    bool write (const void* data, size_t size) override { return stream.write (data, size); }
    bool seek (uint64_t position) override { return stream.setPosition ((juce::int64) position); }
    uint64_t position() override { return (uint64_t) stream.getPosition(); }

private:
    juce::OutputStream& stream;
};

} // namespace corvantis::render
