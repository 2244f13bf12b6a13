#include "OutputFile.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#if JUCE_WINDOWS
 #include <fcntl.h>
 #include <io.h>
 #include <windows.h>
#else
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace corvantis::render
{

//==============================================================================
// The temporary files under way, where an interrupt can find them without
// allocating: one slot a file, claimed for its life.
struct TemporarySlot
{
    std::atomic<bool> claimed { false };
    std::atomic<bool> live { false };
    char path[4096] {};
};

namespace
{
juce::String systemError (int error)
{
    return juce::String (std::strerror (error));
}

/** The output through C's stdio, which keeps the system's reason when a
    write fails (a full disk, a file-size limit); the framework's file
    stream does not for a write cut short. Closing it puts the data on
    the disk before the file is moved into place.
*/
class FileSink final : public juce::OutputStream
{
public:
    FileSink (FILE* fileToUse, int& errorToSet) : file (fileToUse), error (errorToSet)
    {
        // A system call per megabyte rather than per few kilobytes. The
        // buffer is ours: given none, the C library takes the size of a
        // disk block whatever size is asked for.
        std::setvbuf (file, buffer.data(), _IOFBF, buffer.size());
    }

    ~FileSink() override
    {
        if (std::fflush (file) != 0)
            fail();

#if JUCE_WINDOWS
        if (error == 0 && ! FlushFileBuffers ((HANDLE) _get_osfhandle (_fileno (file))))
            fail (EIO);
#else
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
    std::vector<char> buffer = std::vector<char> (1 << 20);

    void fail (int reason = 0)
    {
        if (error == 0)
            error = reason != 0 ? reason : errno != 0 ? errno
                                                      : EIO;
    }

    FILE* file;
    int& error;
};

/** A new file of that name, never one that exists; null with errno set. */
FILE* createExclusively (const juce::File& file)
{
#if JUCE_WINDOWS
    // Shared for deletion, so that an interrupt can remove it while a
    // render still writes it.
    const auto handle = CreateFileW (file.getFullPathName().toWideCharPointer(), GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
    {
        const auto error = GetLastError();
        errno = error == ERROR_FILE_EXISTS ? EEXIST : error == ERROR_PATH_NOT_FOUND ? ENOENT
                                                                                    : EACCES;
        return nullptr;
    }

    const int fd = _open_osfhandle ((intptr_t) handle, _O_BINARY);

    if (fd < 0)
    {
        CloseHandle (handle);
        errno = EACCES;
        return nullptr;
    }

    auto* stream = _fdopen (fd, "r+b");

    if (stream == nullptr)
        _close (fd);

    return stream;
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

TemporarySlot temporarySlots[256];

TemporarySlot* claimSlot()
{
    for (auto& candidate : temporarySlots)
    {
        bool expected = false;

        if (candidate.claimed.compare_exchange_strong (expected, true))
            return &candidate;
    }

    return nullptr;
}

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
}

//==============================================================================
OutputFile::OutputFile (const juce::File& targetToUse) : target (targetToUse), slot (claimSlot())
{
    // In the target's folder, so that the move is one step; a name in use is
    // tried again with another.
    for (int attempt = 0; file == nullptr && attempt < 16; ++attempt)
    {
        temporary = target.getSiblingFile ("." + target.getFileName() + "."
                                           + juce::String::toHexString (juce::Random().nextInt64()) + ".part");
        file = createExclusively (temporary);

        if (file == nullptr && errno != EEXIST)
            break;
    }

    if (file == nullptr)
    {
        creationError = "cannot be written (" + systemError (errno) + ")";
        return;
    }

    temporaryExists = true;

    if (slot != nullptr)
    {
        temporary.getFullPathName().copyToUTF8 (slot->path, sizeof (slot->path));
        slot->live = true;
    }
}

OutputFile::~OutputFile()
{
    if (file != nullptr)
        std::fclose (file);

    if (slot != nullptr)
        slot->live = false;

    if (temporaryExists)
        temporary.deleteFile();

    if (slot != nullptr)
        slot->claimed = false;
}

std::unique_ptr<juce::OutputStream> OutputFile::releaseStream()
{
    if (file == nullptr)
        return {};

    return std::make_unique<FileSink> (std::exchange (file, nullptr), writeError);
}

juce::String OutputFile::getWriteError() const
{
    return writeError != 0 ? systemError (writeError) : juce::String();
}

juce::String OutputFile::moveIntoPlace (bool force)
{
    const auto from = temporary.getFullPathName();
    const auto to = target.getFullPathName();
    const auto exists = to + ": exists; --force replaces it";

#if JUCE_WINDOWS
    if (! MoveFileExW (from.toWideCharPointer(), to.toWideCharPointer(),
                       MOVEFILE_WRITE_THROUGH | (force ? MOVEFILE_REPLACE_EXISTING : 0)))
        return GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_FILE_EXISTS
                   ? exists
                   : to + ": cannot be written (" + juce::String ((int) GetLastError()) + ")";

    temporaryExists = false;
#else
    // Without force, a hard link, which never replaces a file that appeared
    // meanwhile; the destructor then removes the temporary name.
    if (! force && ::link (from.toRawUTF8(), to.toRawUTF8()) == 0)
        return {};

    // A file system without hard links takes a rename after a check.
    if (! force && errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP)
        return errno == EEXIST ? exists : to + ": " + systemError (errno);

    if (! force && target.exists())
        return exists;

    if (::rename (from.toRawUTF8(), to.toRawUTF8()) != 0)
        return to + ": " + systemError (errno);

    temporaryExists = false;
#endif

    return {};
}

//==============================================================================
bool isSameFile (const juce::File& a, const juce::File& b)
{
    if (a == b)
        return true;

#if JUCE_WINDOWS
    // The volume and the file's index on it, which a hard link or a short
    // name of the file shares.
    const auto identify = [] (const juce::File& f, BY_HANDLE_FILE_INFORMATION& info) {
        const auto handle = CreateFileW (f.getFullPathName().toWideCharPointer(), 0,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return false;

        const bool ok = GetFileInformationByHandle (handle, &info) != 0;
        CloseHandle (handle);
        return ok;
    };

    BY_HANDLE_FILE_INFORMATION infoA {}, infoB {};
    return identify (a, infoA) && identify (b, infoB) && infoA.dwVolumeSerialNumber == infoB.dwVolumeSerialNumber
           && infoA.nFileIndexHigh == infoB.nFileIndexHigh && infoA.nFileIndexLow == infoB.nFileIndexLow;
#else
    struct stat infoA
    {
    }, infoB {};
    return ::stat (a.getFullPathName().toRawUTF8(), &infoA) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &infoB) == 0
           && infoA.st_dev == infoB.st_dev && infoA.st_ino == infoB.st_ino;
#endif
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
