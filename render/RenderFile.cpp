#include "RenderFile.h"

#include "AudioFileReader.h"
#include "AudioFileWriter.h"
#include "FileStreams.h"
#include "OutputFile.h"
#include "TesselAudioProcessor.h"

#include <optional>

namespace corvantis::render
{

namespace
{
using audiofiles::FileKind;

static_assert (blockSize <= audiofiles::AudioFileReader::maxBlock);

std::optional<FileKind> kindForExtension (const juce::File& file)
{
    const auto extension = file.getFileExtension().toLowerCase();

    if (extension == ".wav")
        return FileKind::wav;

    if (extension == ".aif" || extension == ".aiff")
        return FileKind::aiff;

    if (extension == ".flac")
        return FileKind::flac;

    return {};
}

/** By default the input's sample format, an odd width (FLAC's 20 bits)
    taken up to the next that the writers make, and a wider float to 32. */
SampleFormat defaultFormat (const audiofiles::AudioFileInfo& info)
{
    if (info.isFloat)
        return { 32, true };

    const auto bits = info.bitsPerSample;
    return { bits <= 8 ? 8 : bits <= 16 ? 16 : bits <= 24 ? 24 : 32, false };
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

    // What can be known before reading: the files and the formats.
    if (! input.exists())
        return inputName + ": missing";

    if (input.isDirectory())
        return inputName + ": is a folder, not an audio file";

    const auto outputKind = kindForExtension (output);

    if (! outputKind)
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

    FileSource source (fileStream.release());
    std::string refusal;
    const auto reader = audiofiles::AudioFileReader::open (source, refusal);

    if (reader == nullptr)
        return inputName + ": " + juce::String::fromUTF8 (refusal.c_str());

    const auto& info = reader->info();

    if (format.bits == 0)
        format = defaultFormat (info);

    // 32 bits in WAV are a float.
    if (*outputKind == FileKind::wav && format.bits == 32)
        format.isFloat = true;

    OutputFile file (output);

    if (file.getCreationError().isNotEmpty())
        return outputName + ": " + file.getCreationError();

    // The writer goes before the stream, and the stream before the file.
    auto stream = file.releaseStream();
    StreamSink sink (*stream);
    auto writer = audiofiles::AudioFileWriter::create (sink, *outputKind, info.sampleRate, format.bits, format.isFloat, refusal);

    if (writer == nullptr)
        return outputName + ": " + juce::String::fromUTF8 (refusal.c_str()) + (refusal.rfind ("unsupported: ", 0) == 0 ? "; choose with --bits" : "");

    const auto failedWrite = [&] {
        const auto reason = writer->failure();
        writer.reset();
        stream.reset();
        const auto fileError = file.getWriteError();
        return outputName + ": " + (fileError.isNotEmpty() ? fileError : reason.empty() ? juce::String ("write failed") : juce::String (reason));
    };

    processor.prepareToPlay (info.sampleRate, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    for (;;)
    {
        const int frames = reader->read (buffer.getWritePointer (0), buffer.getWritePointer (1), blockSize);

        if (frames < 0)
            return inputName + ": " + juce::String::fromUTF8 (reader->failure().c_str());

        if (frames == 0)
            break;

        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, frames);
        processor.processBlock (block, midi);

        if (! writer->write (block.getReadPointer (0), block.getReadPointer (1), frames) || file.getWriteError().isNotEmpty())
            return failedWrite();

        if (info.frames != 0)
            progress = (float) std::min (1.0, (double) reader->framesRead() / (double) info.frames);
    }

    if (! writer->finish())
        return failedWrite();

    writer.reset();
    stream.reset(); // puts the file on the disk

    if (auto error = file.getWriteError(); error.isNotEmpty())
        return outputName + ": " + error;

    if (auto error = file.moveIntoPlace (force); error.isNotEmpty())
        return error;

    progress = 1.0f;
    return {};
}

} // namespace corvantis::render
