#include "FlacCheck.h"

#include <FLAC/stream_decoder.h>

#include <cstdio>
#include <memory>

namespace corvantis::render
{

namespace
{
// The framework's reader passes over libFLAC's errors: a frame that fails
// its checksum comes out as silence, and a lost frame as an early end.
// A file cut off in a frame gives an error too, with nothing decoded
// after it; that one is left to the render, which names the early end.
struct Decoding
{
    FLAC__uint64 declaredFrames = 0;
    FLAC__uint64 decodedFrames = 0;
    bool failed = false, decodedAfterError = false;
    FLAC__StreamDecoderErrorStatus error {};
    FLAC__uint64 errorFrame = 0;

    bool damaged() const
    {
        return failed && (decodedAfterError || error == FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH);
    }
};

FLAC__StreamDecoderWriteStatus onFrame (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                        const FLAC__int32* const[], void* data)
{
    auto& decoding = *static_cast<Decoding*> (data);
    decoding.decodedFrames = frame->header.number.sample_number + frame->header.blocksize;
    decoding.decodedAfterError = decoding.failed;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void onMetadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* data)
{
    if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO)
        static_cast<Decoding*> (data)->declaredFrames = metadata->data.stream_info.total_samples;
}

void onError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* data)
{
    auto& decoding = *static_cast<Decoding*> (data);

    if (! decoding.failed)
    {
        decoding.failed = true;
        decoding.error = status;
        decoding.errorFrame = decoding.decodedFrames;
    }
}

juce::String describe (FLAC__StreamDecoderErrorStatus status)
{
    switch (status)
    {
        case FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC: return "lost sync (bytes that are no frame)";
        case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER: return "a frame header that cannot be read";
        case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH: return "a frame's checksum does not match";
        case FLAC__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM: return "a frame this decoder cannot parse";
        case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_METADATA: return "metadata that cannot be read";
    }

    return "a frame that cannot be decoded";
}

FILE* openForReading (const juce::File& file)
{
#if JUCE_WINDOWS
    return _wfopen (file.getFullPathName().toWideCharPointer(), L"rb");
#else
    return std::fopen (file.getFullPathName().toRawUTF8(), "rb");
#endif
}
}

juce::String findFlacDamage (const juce::File& file)
{
    const std::unique_ptr<FLAC__StreamDecoder, decltype (&FLAC__stream_decoder_delete)>
        decoder (FLAC__stream_decoder_new(), FLAC__stream_decoder_delete);
    auto* stream = openForReading (file);

    if (decoder == nullptr || stream == nullptr)
    {
        if (stream != nullptr)
            std::fclose (stream);
        return {};
    }

    Decoding decoding;
    FLAC__stream_decoder_set_md5_checking (decoder.get(), true);

    // The decoder owns the stream from here, and closes it in finish.
    if (FLAC__stream_decoder_init_FILE (decoder.get(), stream, onFrame, onMetadata, onError, &decoding)
        != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return {};

    FLAC__stream_decoder_process_until_end_of_stream (decoder.get());
    const bool complete = ! decoding.failed
                          && (decoding.declaredFrames == 0 || decoding.decodedFrames == decoding.declaredFrames);
    const bool checksumMatches = FLAC__stream_decoder_finish (decoder.get());

    if (decoding.damaged())
        return describe (decoding.error) + " at frame " + juce::String ((juce::int64) decoding.errorFrame);

    if (complete && ! checksumMatches)
        return "the audio does not match the checksum in its header";

    return {};
}

} // namespace corvantis::render
