#include "StateFile.h"

#if ! JUCE_WINDOWS
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace StateFile
{

#if JUCE_WINDOWS
bool read (const juce::File& file, juce::MemoryBlock& data)
{
    return file.existsAsFile() && file.getSize() <= maxBytes && file.loadFileAsData (data);
}
#else
bool read (const juce::File& file, juce::MemoryBlock& data)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);

    if (fd < 0)
        return false;

    struct stat info
    {};
    bool ok = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_size <= maxBytes;

    if (ok)
    {
        data.setSize ((size_t) info.st_size);
        size_t done = 0;

        while (ok && done < data.getSize())
        {
            const auto n = ::read (fd, static_cast<char*> (data.getData()) + done, data.getSize() - done);
            ok = n > 0;
            done += ok ? (size_t) n : 0;
        }
    }

    ::close (fd);
    return ok;
}
#endif

} // namespace StateFile
