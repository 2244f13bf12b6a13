#include "RenderFile.h"

#include "FlacCheck.h"
#include "OutputFile.h"
#include "TesselAudioProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <mutex>

namespace corvantis::render
{

namespace
{
//==============================================================================
/** The input file, noting whether it ended before the reader expected:
    the framework's readers fill what they could not read with silence.
    WAV and AIFF readers ask for exactly the samples the header declares,
    so a short read is a truncated file. The FLAC decoder reads ahead in
    large pieces, so a short read is normal there; but it asks whether the
    file has ended only when a frame needs more bytes than the file holds,
    as the reader asks for no frame past the length the header gives.
*/
class WatchedInput final : public juce::InputStream
{
public:
    /** Reads the file a megabyte at a time: the framework's WAV reader
        asks for a few kilobytes a time, each a system call on its own. */
    explicit WatchedInput (std::unique_ptr<juce::FileInputStream> file)
        : source (std::make_unique<juce::BufferedInputStream> (file.release(), 1 << 20, true))
    {
    }

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition (juce::int64 position) override { return source->setPosition (position); }

    bool isExhausted() override
    {
        const bool exhausted = source->isExhausted();
        endReported = endReported || exhausted;
        return exhausted;
    }

    int read (void* destination, int bytes) override
    {
        const int got = source->read (destination, bytes);
        shortRead = shortRead || got < bytes;
        return got;
    }

    void forget() { shortRead = endReported = false; }

    bool shortRead = false, endReported = false;

private:
    std::unique_ptr<juce::BufferedInputStream> source;
};

// The sample formats each writer of the framework makes: 32 bits are a
// float in its WAV writer and an integer in its AIFF writer.
juce::String checkFormat (const juce::AudioFormat& format, SampleFormat sampleFormat)
{
    const auto name = format.getFormatName().upToFirstOccurrenceOf (" ", false, false);
    const auto bits = sampleFormat.bits;
    bool ok = false;
    juce::String choices;

    if (name == "WAV")
    {
        ok = sampleFormat.isFloat ? bits == 32 : (bits == 8 || bits == 16 || bits == 24);
        choices = "8, 16 or 24 bits, or 32-bit float";
    }
    else if (name == "AIFF")
    {
        ok = ! sampleFormat.isFloat && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
        choices = "8, 16, 24 or 32 bits, no float";
    }
    else
    {
        ok = ! sampleFormat.isFloat && (bits == 16 || bits == 24);
        choices = "16 or 24 bits";
    }

    if (ok)
        return {};

    return "unsupported: " + name + " holds " + choices + ", not " + juce::String (bits) + (sampleFormat.isFloat ? "-bit float" : " bits")
           + "; choose with --bits";
}

juce::String formatMarkOf (const juce::File& file)
{
    char mark[4] {};
    juce::FileInputStream in (file);

    if (! in.openedOk() || in.read (mark, 4) != 4)
        return {};

    const juce::String text (mark, 4);
    return text == "RIFF" || text == "RF64" ? "WAV" : text == "FORM" ? "AIFF"
                                                  : text == "fLaC"   ? "FLAC"
                                                                     : juce::String();
}

juce::AudioFormatManager& formatManager()
{
    // Read-only once made, so the render threads may share it.
    static juce::AudioFormatManager formats;
    static std::once_flag registered;
    std::call_once (registered, [] {
        formats.registerFormat (new juce::WavAudioFormat(), true);
        formats.registerFormat (new juce::AiffAudioFormat(), false);
        formats.registerFormat (new juce::FlacAudioFormat(), false);
    });

    return formats;
}
}

//==============================================================================
juce::String renderFile (TesselAudioProcessor& processor,
                         const juce::File& input,
                         const juce::File& output,
                         SampleFormat format,
                         bool force,
                         std::atomic<float>& progress)
{
    const auto inputName = input.getFullPathName();
    const auto outputName = output.getFullPathName();
    auto& formats = formatManager();

    // What can be known before reading: the files and the formats.
    if (! input.exists())
        return inputName + ": missing";

    if (input.isDirectory())
        return inputName + ": is a folder, not an audio file";

    auto* outputFormat = formats.findFormatForFileExtension (output.getFileExtension());

    if (outputFormat == nullptr)
        return outputName + ": unsupported output format; the extension must be .wav, .aif, .aiff or .flac";

    if (! output.getParentDirectory().isDirectory())
        return outputName + ": the output folder " + output.getParentDirectory().getFullPathName() + " is missing";

    if (output.isDirectory())
        return outputName + ": is a folder";

    if (output.exists() && isSameFile (input, output))
        return outputName + ": is the input";

    if (output.exists() && ! force)
        return outputName + ": exists; --force replaces it";

    auto fileStream = std::make_unique<juce::FileInputStream> (input);

    if (fileStream->failedToOpen())
        return inputName + ": unreadable (" + fileStream->getStatus().getErrorMessage() + ")";

    auto watched = std::make_unique<WatchedInput> (std::move (fileStream));
    auto* watch = watched.get();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::move (watched)));

    if (reader == nullptr)
    {
        const auto mark = formatMarkOf (input);
        return inputName + (mark.isEmpty() ? ": not audio (WAV, AIFF or FLAC)" : ": truncated or damaged (the " + mark + " header cannot be read)");
    }

    const bool isFlac = reader->getFormatName().startsWith ("FLAC");
    const auto channels = (int) reader->numChannels;
    const auto rate = reader->sampleRate;
    const auto length = reader->lengthInSamples;

    if (channels < 1 || channels > 2)
        return inputName + ": unsupported: " + juce::String (channels) + " channels; mono or stereo only";

    if (! (rate >= 1.0 && rate <= 10.0e6))
        return inputName + ": unsupported sample rate " + juce::String (rate);

    if (length < 0)
        return inputName + ": truncated or damaged (negative length)";

    // By default the input's sample format, an odd width (FLAC's 20 bits)
    // taken up to the next that the writers make.
    if (format.bits == 0)
    {
        const auto bits = (int) reader->bitsPerSample;
        format = reader->usesFloatingPointData ? SampleFormat { 32, true }
                                               : SampleFormat { bits <= 8 ? 8 : bits <= 16 ? 16
                                                                            : bits <= 24   ? 24
                                                                                           : 32,
                                                                false };
    }

    if (outputFormat->getFormatName().startsWith ("WAV") && format.bits == 32)
        format.isFloat = true;

    if (auto error = checkFormat (*outputFormat, format); error.isNotEmpty())
        return outputName + ": " + error;

    if (isFlac)
        if (auto damage = findFlacDamage (input); damage.isNotEmpty())
            return inputName + ": damaged: " + damage;

    OutputFile file (output);

    if (file.getCreationError().isNotEmpty())
        return outputName + ": " + file.getCreationError();

    // Destroyed before the file: the writer owns its stream.
    std::unique_ptr<juce::AudioFormatWriter> writer (outputFormat->createWriterFor (file.releaseStream().release(), rate, 2,
                                                                                    format.bits, {}, 5));

    if (writer == nullptr)
        return outputName + ": unsupported by the " + outputFormat->getFormatName() + " writer";

    const auto failedWrite = [&] {
        writer.reset();
        const auto reason = file.getWriteError();
        return outputName + ": " + (reason.isNotEmpty() ? reason : juce::String ("write failed"));
    };

    processor.prepareToPlay (rate, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    watch->forget();

    for (juce::int64 start = 0; start < length; start += blockSize)
    {
        const int frames = (int) std::min<juce::int64> (blockSize, length - start);

        if (! reader->read (buffer.getArrayOfWritePointers(), channels, start, frames))
            return inputName + ": unreadable at frame " + juce::String (start);

        if (isFlac ? watch->endReported : watch->shortRead)
            return inputName + ": truncated: the file ends before frame " + juce::String (length)
                   + " that its header declares";

        if (channels == 1)
            buffer.copyFrom (1, 0, buffer, 0, 0, frames);

        // The clip lets a NaN through, and one NaN in the equaliser's memory
        // would silence the rest of the file, so such a file is refused.
        if (reader->usesFloatingPointData)
            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < frames; ++i)
                    if (! std::isfinite (buffer.getSample (channel, i)))
                        return inputName + ": a sample is not a finite number (NaN or infinite) at frame "
                               + juce::String (start + i);

        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, frames);
        processor.processBlock (block, midi);

        if (! writer->writeFromAudioSampleBuffer (block, 0, frames) || file.getWriteError().isNotEmpty())
            return failedWrite();

        progress = (float) ((double) (start + frames) / (double) length);
    }

    writer.reset(); // writes the header, and puts the file on the disk

    if (auto error = file.getWriteError(); error.isNotEmpty())
        return outputName + ": " + error;

    if (auto error = file.moveIntoPlace (force); error.isNotEmpty())
        return error;

    progress = 1.0f;
    return {};
}

} // namespace corvantis::render
