#include "RenderFile.h"

#include "FlacCheck.h"

#include "TesselAudioProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>

#if JUCE_WINDOWS
 #include <windows.h>
#else
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace corvantis::render
{

namespace
{
    //==============================================================================
    // The temporary files under way, where an interrupt can find them without
    // allocating: one slot a render, claimed for its duration.
    struct TemporarySlot
    {
        std::atomic<bool> claimed { false };
        std::atomic<bool> live { false };
        char path[4096] {};
    };

    TemporarySlot temporarySlots[256];

    void removeLiveTemporaryFiles()
    {
        for (auto& slot : temporarySlots)
            if (slot.live.load())
            {
               #if JUCE_WINDOWS
                static wchar_t wide[4096];
                if (MultiByteToWideChar (CP_UTF8, 0, slot.path, -1, wide, 4096) > 0)
                    DeleteFileW (wide);
               #else
                ::unlink (slot.path);
               #endif
            }
    }

    /** Holds a temporary file's path in a slot while it exists. */
    class TemporaryFile
    {
    public:
        explicit TemporaryFile (const juce::File& fileToUse) : file (fileToUse)
        {
            for (auto& candidate : temporarySlots)
            {
                bool expected = false;

                if (candidate.claimed.compare_exchange_strong (expected, true))
                {
                    slot = &candidate;
                    file.getFullPathName().copyToUTF8 (slot->path, sizeof (slot->path));
                    break;
                }
            }
        }

        ~TemporaryFile()
        {
            remove();

            if (slot != nullptr)
                slot->claimed = false;
        }

        void markCreated()        { if (slot != nullptr) slot->live = true; }
        void markGone()           { if (slot != nullptr) slot->live = false; }

        void remove()
        {
            if (slot != nullptr && slot->live)
            {
                file.deleteFile();
                markGone();
            }
        }

        const juce::File file;

    private:
        TemporarySlot* slot = nullptr;
    };

   #if JUCE_WINDOWS
    BOOL WINAPI onConsoleControl (DWORD)
    {
        removeLiveTemporaryFiles();
        return FALSE; // and on to the default handler, which ends the process
    }
   #else
    void onSignal (int signalNumber)
    {
        removeLiveTemporaryFiles();
        std::signal (signalNumber, SIG_DFL);
        std::raise (signalNumber);
    }
   #endif

    juce::String systemError (int error)
    {
        return juce::String (std::strerror (error));
    }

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
        explicit WatchedInput (std::unique_ptr<juce::FileInputStream> sourceToUse) : source (std::move (sourceToUse)) {}

        juce::int64 getTotalLength() override            { return source->getTotalLength(); }
        juce::int64 getPosition() override               { return source->getPosition(); }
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

        void forget()  { shortRead = endReported = false; }

        bool shortRead = false, endReported = false;

    private:
        std::unique_ptr<juce::FileInputStream> source;
    };

    /** The output through C's stdio, which keeps the system's reason when a
        write fails (a full disk, a file-size limit); the framework's file
        stream does not for a write cut short.
    */
    class FileSink final : public juce::OutputStream
    {
    public:
        FileSink (FILE* fileToUse, int& errorToSet) : file (fileToUse), error (errorToSet) {}

        ~FileSink() override
        {
            if (std::fflush (file) != 0)
                fail();

           #if ! JUCE_WINDOWS
            if (error == 0 && ::fsync (fileno (file)) != 0)
                fail();
           #endif

            if (std::fclose (file) != 0)
                fail();
        }

        void flush() override
        {
            if (std::fflush (file) != 0)
                fail();
        }

        bool setPosition (juce::int64 position) override
        {
           #if JUCE_WINDOWS
            const bool ok = _fseeki64 (file, position, SEEK_SET) == 0;
           #else
            const bool ok = fseeko (file, (off_t) position, SEEK_SET) == 0;
           #endif
            if (! ok)
                fail();

            return ok;
        }

        juce::int64 getPosition() override
        {
           #if JUCE_WINDOWS
            return _ftelli64 (file);
           #else
            return (juce::int64) ftello (file);
           #endif
        }

        bool write (const void* data, size_t bytes) override
        {
            if (bytes == 0 || std::fwrite (data, 1, bytes, file) == bytes)
                return true;

            fail();
            return false;
        }

    private:
        void fail()
        {
            if (error == 0)
                error = errno != 0 ? errno : EIO;
        }

        FILE* file;
        int& error;
    };

    FILE* createExclusively (const juce::File& file)
    {
       #if JUCE_WINDOWS
        const auto handle = CreateFileW (file.getFullPathName().toWideCharPointer(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
        {
            errno = GetLastError() == ERROR_FILE_EXISTS ? EEXIST : GetLastError() == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES;
            return nullptr;
        }

        CloseHandle (handle);
        return _wfopen (file.getFullPathName().toWideCharPointer(), L"r+b");
       #else
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);

        if (fd < 0)
            return nullptr;

        auto* stream = ::fdopen (fd, "wb");

        if (stream == nullptr)
            ::close (fd);

        return stream;
       #endif
    }

    bool sameFile (const juce::File& a, const juce::File& b)
    {
        if (a == b)
            return true;

       #if JUCE_WINDOWS
        return false;
       #else
        struct stat infoA {}, infoB {};
        return ::stat (a.getFullPathName().toRawUTF8(), &infoA) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &infoB) == 0
            && infoA.st_dev == infoB.st_dev && infoA.st_ino == infoB.st_ino;
       #endif
    }

    /** Puts the finished temporary file in output's place. Without force, a
        hard link, which never replaces a file that appeared meanwhile.
    */
    juce::String moveIntoPlace (TemporaryFile& temporary, const juce::File& output, bool force)
    {
        const auto from = temporary.file.getFullPathName();
        const auto to = output.getFullPathName();
        const auto exists = to + ": exists; --force replaces it";

       #if JUCE_WINDOWS
        if (! MoveFileExW (from.toWideCharPointer(), to.toWideCharPointer(), force ? MOVEFILE_REPLACE_EXISTING : 0))
            return GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_FILE_EXISTS
                       ? exists : to + ": cannot be written (" + juce::String ((int) GetLastError()) + ")";
       #else
        if (force || ::link (from.toRawUTF8(), to.toRawUTF8()) != 0)
        {
            // A file system without hard links takes a rename after a check.
            if (! force && errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP)
                return errno == EEXIST ? exists : to + ": " + systemError (errno);

            if (! force && output.exists())
                return exists;

            if (::rename (from.toRawUTF8(), to.toRawUTF8()) != 0)
                return to + ": " + systemError (errno);
        }
       #endif

        temporary.markGone();
        temporary.file.deleteFile(); // the link's other name
        return {};
    }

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
        return text == "RIFF" || text == "RF64" ? "WAV" : text == "FORM" ? "AIFF" : text == "fLaC" ? "FLAC" : juce::String();
    }

    juce::AudioFormatManager& formatManager()
    {
        // Read-only once made, so the render threads may share it.
        static juce::AudioFormatManager formats;
        static std::once_flag registered;
        std::call_once (registered, []
        {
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

    if (output.exists() && sameFile (input, output))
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
        return inputName + (mark.isEmpty() ? ": not audio (WAV, AIFF or FLAC)"
                                           : ": truncated or damaged (the " + mark + " header cannot be read)");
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
                                               : SampleFormat { bits <= 8 ? 8 : bits <= 16 ? 16 : bits <= 24 ? 24 : 32, false };
    }

    if (outputFormat->getFormatName().startsWith ("WAV") && format.bits == 32)
        format.isFloat = true;

    if (auto error = checkFormat (*outputFormat, format); error.isNotEmpty())
        return outputName + ": " + error;

    if (isFlac)
        if (auto damage = findFlacDamage (input); damage.isNotEmpty())
            return inputName + ": damaged: " + damage;

    // The temporary file, in the output's folder so that the rename is one
    // step; a name in use is tried again with another.
    std::unique_ptr<TemporaryFile> temporary;
    FILE* file = nullptr;

    for (int attempt = 0; file == nullptr && attempt < 16; ++attempt)
    {
        temporary = std::make_unique<TemporaryFile> (output.getSiblingFile ("." + output.getFileName() + "."
                                                                            + juce::String::toHexString (juce::Random().nextInt64()) + ".part"));
        file = createExclusively (temporary->file);

        if (file == nullptr && errno != EEXIST)
            break;
    }

    if (file == nullptr)
        return outputName + ": cannot be written (" + systemError (errno) + ")";

    temporary->markCreated();
    int writeError = 0;
    auto* sink = new FileSink (file, writeError);
    std::unique_ptr<juce::AudioFormatWriter> writer (outputFormat->createWriterFor (sink, rate, 2, format.bits, {}, 5));

    if (writer == nullptr)
    {
        delete sink;
        return outputName + ": unsupported by the " + outputFormat->getFormatName() + " writer";
    }

    const auto failedWrite = [&]
    {
        writer.reset();
        return outputName + ": " + (writeError != 0 ? systemError (writeError) : juce::String ("write failed"));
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

        if (! writer->writeFromAudioSampleBuffer (block, 0, frames) || writeError != 0)
            return failedWrite();

        progress = (float) ((double) (start + frames) / (double) length);
    }

    writer.reset(); // writes the header and closes the file

    if (writeError != 0)
        return outputName + ": " + systemError (writeError);

    if (auto error = moveIntoPlace (*temporary, output, force); error.isNotEmpty())
        return error;

    progress = 1.0f;
    return {};
}

void removeTemporaryFilesOnInterrupt()
{
   #if JUCE_WINDOWS
    SetConsoleCtrlHandler (onConsoleControl, TRUE);
   #else
    for (const int signalNumber : { SIGINT, SIGTERM, SIGHUP, SIGPIPE })
        std::signal (signalNumber, onSignal);

    // A file-size limit (ulimit -f) then fails the write with its reason.
    std::signal (SIGXFSZ, SIG_IGN);
   #endif
}

} // namespace corvantis::render
