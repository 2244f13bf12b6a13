// The FLAC reader, on libFLAC's stream decoder. The frames decide what the
// audio is: a frame whose width, channels or rate differ from the stream's
// header is refused, and the stream is read to its end whatever sample
// count the header gives. libFLAC's own findings (a lost frame, a checksum
// that does not match) refuse the file too, rather than come out as silence.

#include "PcmFiles.h"

#include "Samples.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace corvantis::audiofiles::detail
{

namespace
{
std::string describe (FLAC__StreamDecoderErrorStatus status)
{
    switch (status)
    {
        case FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC: return "lost sync (bytes that are no frame)";
        case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER: return "a frame header that cannot be read";
        case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH: return "a frame's checksum does not match";
        case FLAC__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM: return "a frame this decoder cannot parse";
        case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_METADATA: return "metadata that cannot be read";
#if FLAC_API_VERSION_CURRENT >= 14
        case FLAC__STREAM_DECODER_ERROR_STATUS_MISSING_FRAME: return "a missing frame";
#endif
    }

    return "a frame that cannot be decoded";
}

class FlacReader final : public AudioFileReader
{
public:
    explicit FlacReader (ByteSource& input) : AudioFileReader ({}), source (input) {}

    ~FlacReader() override
    {
        if (decoder != nullptr)
            FLAC__stream_decoder_delete (decoder);
    }

    /** Reads the stream's metadata; empty, or why the file is refused. */
    std::string start()
    {
        decoder = FLAC__stream_decoder_new();

        if (decoder == nullptr)
            return "out of memory";

        FLAC__stream_decoder_set_md5_checking (decoder, true);

        if (FLAC__stream_decoder_init_stream (decoder, onRead, onSeek, onTell, onLength, onEnd, onFrame, onMetadata, onError, this)
            != FLAC__STREAM_DECODER_INIT_STATUS_OK)
            return "out of memory";

        if (! FLAC__stream_decoder_process_until_end_of_metadata (decoder) || ! haveStreamInfo)
            return "truncated or damaged (the FLAC header cannot be read)";

        if (auto problem = checkChannelsAndRate (fileInfo.channels, fileInfo.sampleRate); ! problem.empty())
            return problem;

        if (fileInfo.bitsPerSample < 4 || fileInfo.bitsPerSample > 32)
            return "damaged: the header gives " + std::to_string (fileInfo.bitsPerSample) + "-bit samples";

        // The largest frame the format allows, whatever the header says.
        pending.resize ((size_t) 65535 * 2);
        return {};
    }

protected:
    int readFrames (float* left, float* right, int frames) override
    {
        int done = 0;

        while (done < frames)
        {
            if (pendingStart == pendingEnd)
            {
                if (ended || ! decodeFrame())
                    break;

                continue;
            }

            const int count = std::min (frames - done, pendingEnd - pendingStart);
            const float* from = pending.data() + 2 * (size_t) pendingStart;

            for (int i = 0; i < count; ++i)
            {
                left[done + i] = from[2 * i];
                right[done + i] = from[2 * i + 1];
            }

            done += count;
            pendingStart += count;
        }

        return refusal.empty() ? done : -1;
    }

private:
    /** Decodes the next frame into pending; false at the end or on a refusal. */
    bool decodeFrame()
    {
        pendingStart = pendingEnd = 0;

        while (pendingEnd == 0 && refusal.empty())
        {
            const auto state = FLAC__stream_decoder_get_state (decoder);

            if (state == FLAC__STREAM_DECODER_END_OF_STREAM)
                return atEnd();

            if (state == FLAC__STREAM_DECODER_ABORTED && refusal.empty())
                refusal = "unreadable at frame " + std::to_string (decoded);

            if (! refusal.empty())
                return false;

            framesThisCall = 0;
            callStart = decoded;

            // A call that read nothing more either ended the stream or failed.
            if (! FLAC__stream_decoder_process_single (decoder) && refusal.empty())
            {
                const auto now = FLAC__stream_decoder_get_state (decoder);

                if (now == FLAC__STREAM_DECODER_END_OF_STREAM)
                    return atEnd();

                refusal = now == FLAC__STREAM_DECODER_MEMORY_ALLOCATION_ERROR ? "out of memory" : "unreadable at frame " + std::to_string (decoded);
            }
        }

        return refusal.empty();
    }

    /** The stream has ended: whole, cut off, or not what its header said.
        Bytes after the last frame that libFLAC could not sync to (an ID3v1
        tag, say) are no audio; a frame's header among them is a frame cut
        off. */
    bool atEnd()
    {
        ended = true;

        if (fileInfo.frames != 0 && decoded < fileInfo.frames)
        {
            refusal = "truncated: the file ends before frame " + std::to_string (fileInfo.frames) + " that its header declares";
            return false;
        }

        if (failed && holdsFrameHeader (endOfLastFrame))
        {
            refusal = "truncated: the file ends within the frame at frame " + std::to_string (decoded);
            return false;
        }

        if (decoded == 0)
        {
            refusal = "no audio data";
            return false;
        }

        if (! FLAC__stream_decoder_finish (decoder))
        {
            refusal = "damaged: the audio does not match the checksum in its header";
            return false;
        }

        return false;
    }

    /** Whether the bytes from position to the end hold a frame header whose
        checksum matches. */
    bool holdsFrameHeader (uint64_t position)
    {
        unsigned char bytes[4096 + 16];
        size_t held = 0;

        if (! source.seek (position))
            return false;

        for (;;)
        {
            held += source.read (bytes + held, sizeof bytes - held);

            if (held < 2)
                return false;

            const size_t scan = held < sizeof bytes ? held : held - 16;

            for (size_t i = 0; i + 1 < held && i < scan; ++i)
                if (bytes[i] == 0xff && (bytes[i + 1] & 0xfe) == 0xf8 && isFrameHeader (bytes + i, held - i))
                    return true;

            if (held < sizeof bytes)
                return false;

            // Keep the tail, where a header may start.
            std::memmove (bytes, bytes + scan, held - scan);
            held -= scan;
        }
    }

    /** A frame header at p: its coded number, the fields its codes call for,
        then a CRC-8 of all of it. */
    static bool isFrameHeader (const unsigned char* p, size_t size)
    {
        if (size < 6)
            return false;

        const int blockCode = p[2] >> 4, rateCode = p[2] & 0x0f;
        size_t length = 4;

        // The frame or sample number, UTF-8-like: one byte and as many more
        // as its leading ones say.
        int extra = 0;

        for (unsigned char mask = 0x80; (p[4] & mask) != 0 && mask > 1; mask >>= 1)
            ++extra;

        if (extra == 1 || extra > 6)
            return false;

        length += 1 + (size_t) (extra == 0 ? 0 : extra - 1);
        length += blockCode == 6 ? 1 : blockCode == 7 ? 2 : 0;
        length += rateCode == 12 ? 1 : rateCode == 13 || rateCode == 14 ? 2 : 0;

        if (rateCode == 15 || length >= size)
            return false;

        unsigned crc = 0;

        for (size_t i = 0; i < length; ++i)
        {
            crc ^= p[i];

            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 0x80) != 0 ? ((crc << 1) ^ 0x07) & 0xff : (crc << 1) & 0xff;
        }

        return crc == p[length];
    }

    std::string frameDiffers (const FLAC__FrameHeader& header) const
    {
        const auto where = " at frame " + std::to_string (decoded);
        const auto channels = [] (unsigned count)
        {
            return count == 1 ? std::string ("mono") : count == 2 ? std::string ("stereo") : std::to_string (count) + "-channel";
        };

        if ((int) header.channels != fileInfo.channels)
            return "damaged: a " + channels (header.channels) + " frame in a " + channels ((unsigned) fileInfo.channels) + " stream" + where;

        if ((int) header.bits_per_sample != fileInfo.bitsPerSample)
            return "damaged: a frame of " + std::to_string (header.bits_per_sample) + "-bit samples in a stream of "
                   + std::to_string (fileInfo.bitsPerSample) + "-bit samples" + where;

        if ((double) header.sample_rate != fileInfo.sampleRate)
            return "damaged: a frame at " + numberText (header.sample_rate) + " Hz in a stream at "
                   + numberText (fileInfo.sampleRate) + " Hz" + where;

        // libFLAC passes over a lost frame, but its neighbours' numbers tell.
        if (header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER && decoded != 0
            && header.number.sample_number != firstSample + decoded)
            return "damaged: frames are missing from frame " + std::to_string (decoded);

        return {};
    }

    static FLAC__StreamDecoderWriteStatus onFrame (const FLAC__StreamDecoder* decoder, const FLAC__Frame* frame,
                                                   const FLAC__int32* const buffer[], void* data)
    {
        auto& reader = *static_cast<FlacReader*> (data);

        // A frame decoded after a finding: the stream is damaged there, not cut off.
        if (reader.failed)
        {
            reader.refusal = "damaged: " + describe (reader.error) + " at frame " + std::to_string (reader.errorFrame);
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }

        // In place of a lost frame libFLAC writes one of silence, and then the
        // frame after it, in one call.
        if (++reader.framesThisCall > 1)
        {
            reader.refusal = "damaged: frames are missing from frame " + std::to_string (reader.callStart);
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }

        if (auto problem = reader.frameDiffers (frame->header); ! problem.empty())
        {
            reader.refusal = problem;
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }

        if (reader.decoded == 0 && frame->header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER)
            reader.firstSample = frame->header.number.sample_number;

        const auto frames = (int) frame->header.blocksize;
        const int shift = 32 - reader.fileInfo.bitsPerSample;
        const auto* second = buffer[reader.fileInfo.channels == 2 ? 1 : 0];
        float* out = reader.pending.data();

        for (int i = 0; i < frames; ++i)
        {
            out[2 * i] = toFloat ((int32_t) ((uint32_t) buffer[0][i] << shift));
            out[2 * i + 1] = toFloat ((int32_t) ((uint32_t) second[i] << shift));
        }

        reader.pendingEnd = frames;
        reader.decoded += (uint64_t) frames;
        FLAC__stream_decoder_get_decode_position (decoder, &reader.endOfLastFrame);
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void onMetadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* data)
    {
        auto& reader = *static_cast<FlacReader*> (data);

        if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO || reader.haveStreamInfo)
            return;

        const auto& streamInfo = metadata->data.stream_info;
        reader.haveStreamInfo = true;
        reader.fileInfo.kind = FileKind::flac;
        reader.fileInfo.channels = (int) streamInfo.channels;
        reader.fileInfo.sampleRate = (double) streamInfo.sample_rate;
        reader.fileInfo.bitsPerSample = (int) streamInfo.bits_per_sample;
        reader.fileInfo.frames = streamInfo.total_samples;
    }

    static void onError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* data)
    {
        auto& reader = *static_cast<FlacReader*> (data);

        if (reader.failed)
            return;

        reader.failed = true;
        reader.error = status;
        reader.errorFrame = reader.decoded;

        // A frame whose checksum fails is decoded anyway, as silence.
        if (status == FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH)
            reader.refusal = "damaged: " + describe (status) + " at frame " + std::to_string (reader.decoded);
    }

    static FLAC__StreamDecoderReadStatus onRead (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* data)
    {
        auto& reader = *static_cast<FlacReader*> (data);

        if (! reader.refusal.empty())
            return FLAC__STREAM_DECODER_READ_STATUS_ABORT;

        *bytes = reader.source.read (buffer, *bytes);
        return *bytes == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }

    static FLAC__StreamDecoderSeekStatus onSeek (const FLAC__StreamDecoder*, FLAC__uint64 offset, void* data)
    {
        return static_cast<FlacReader*> (data)->source.seek (offset) ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
                                                                     : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    }

    static FLAC__StreamDecoderTellStatus onTell (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* data)
    {
        *offset = static_cast<FlacReader*> (data)->source.position();
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }

    static FLAC__StreamDecoderLengthStatus onLength (const FLAC__StreamDecoder*, FLAC__uint64* length, void* data)
    {
        *length = static_cast<FlacReader*> (data)->source.size();
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }

    static FLAC__bool onEnd (const FLAC__StreamDecoder*, void* data)
    {
        auto& source = static_cast<FlacReader*> (data)->source;
        return source.position() >= source.size();
    }

    ByteSource& source;
    FLAC__StreamDecoder* decoder = nullptr;
    bool haveStreamInfo = false, failed = false, ended = false;
    FLAC__StreamDecoderErrorStatus error {};
    uint64_t decoded = 0, errorFrame = 0;
    uint64_t firstSample = 0; // where the stream's first frame says it starts
    uint64_t callStart = 0;
    int framesThisCall = 0;
    FLAC__uint64 endOfLastFrame = 0; // the byte after it
    std::vector<float> pending; // the decoded frame's samples, interleaved
    int pendingStart = 0, pendingEnd = 0;
};
}

namespace
{
const char* blockName (int type)
{
    static const char* const names[] = { "STREAMINFO", "PADDING", "APPLICATION", "SEEKTABLE", "VORBIS_COMMENT", "CUESHEET", "PICTURE" };
    return type < 7 ? names[type] : "metadata";
}

/** Walks the metadata blocks before libFLAC does: it allocates what a seek
    table's header claims, up to 16 MiB, before it reads a byte of it. Empty,
    or why the file is refused. */
std::string checkMetadata (ByteSource& source)
{
    const auto fileSize = source.size();
    unsigned char header[10];
    uint64_t position = 0;

    // An ID3v2 tag in front, which libFLAC passes over: its size is syncsafe.
    if (source.read (header, 10) == 10 && std::memcmp (header, "ID3", 3) == 0)
        position = 10 + ((uint64_t) (header[6] & 0x7f) << 21 | (uint64_t) (header[7] & 0x7f) << 14 | (uint64_t) (header[8] & 0x7f) << 7
                         | (uint64_t) (header[9] & 0x7f)) + ((header[5] & 0x10) != 0 ? 10 : 0);

    if (! source.seek (position) || source.read (header, 4) != 4 || std::memcmp (header, "fLaC", 4) != 0)
        return "not audio (WAV, AIFF or FLAC)";

    for (position += 4;; )
    {
        if (source.read (header, 4) != 4)
            return "truncated or damaged (the FLAC header cannot be read)";

        const int type = header[0] & 0x7f;
        position += 4 + ((uint64_t) header[1] << 16 | (uint64_t) header[2] << 8 | header[3]);

        if (position > fileSize)
            return std::string ("truncated or damaged: the file ends within its ") + blockName (type) + " block";

        if ((header[0] & 0x80) != 0)
            return source.seek (0) ? std::string() : std::string ("unreadable");

        if (! source.seek (position))
            return "unreadable";
    }
}
}

std::unique_ptr<AudioFileReader> openFlac (ByteSource& source, std::string& reason)
{
    if (reason = checkMetadata (source); ! reason.empty())
        return nullptr;

    auto reader = std::make_unique<FlacReader> (source);
    reason = reader->start();
    return reason.empty() ? std::move (reader) : nullptr;
}

} // namespace corvantis::audiofiles::detail
