#pragma once

#include <cstddef>
#include <cstdint>

namespace corvantis::audiofiles
{

/** Where a reader's bytes come from: a file, or a file's bytes in memory. */
class ByteSource
{
public:
    virtual ~ByteSource() = default;

    /** Copies up to size bytes to destination and returns how many; fewer
        only at the end of the stream or when it cannot be read further. */
    virtual size_t read (void* destination, size_t size) = 0;

    /** Moves to a byte of the stream; false if it cannot. */
    virtual bool seek (uint64_t position) = 0;

    virtual uint64_t position() = 0;

    /** The stream's length in bytes. */
    virtual uint64_t size() = 0;
};

/** Where a writer's bytes go. A writer seeks back to its header once the
    audio is written. */
class ByteSink
{
public:
    virtual ~ByteSink() = default;

    /** False once a write has failed. */
    virtual bool write (const void* data, size_t size) = 0;
    virtual bool seek (uint64_t position) = 0;
    virtual uint64_t position() = 0;
};

/** A source over bytes in memory that the caller keeps. */
class MemorySource final : public ByteSource
{
public:
    MemorySource (const void* data, size_t size) : bytes (static_cast<const unsigned char*> (data)), length (size) {}

    size_t read (void* destination, size_t size) override;
    bool seek (uint64_t newPosition) override;
    uint64_t position() override { return offset; }
    uint64_t size() override { return length; }

private:
    const unsigned char* bytes;
    size_t length, offset = 0;
};

} // namespace corvantis::audiofiles
