#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace corvantis::render
{

struct TemporarySlot;

/** A file written under a temporary name beside its final one, and put in
    place only once it is whole and on the disk, so that a failed or
    interrupted render leaves no file behind and never a half-written output.
*/
class OutputFile
{
public:
    /** Creates the temporary file, under a name no other file has. */
    explicit OutputFile (const juce::File& target);

    /** Removes the temporary file, unless it was moved into place. */
    ~OutputFile();

    /** Empty once the temporary file exists; otherwise why it could not be made. */
    const juce::String& getCreationError() const noexcept { return creationError; }

    /** The stream to write through, which a writer may own; once only. Its
        writes keep the system's reason when they fail.
    */
    std::unique_ptr<juce::OutputStream> releaseStream();

    /** Why a write through the stream failed, or empty. */
    juce::String getWriteError() const;

    /** Once the stream is deleted (and its data is on the disk): the file in
        the target's place, replacing an existing one only with force.
        Returns why not, or empty.
    */
    juce::String moveIntoPlace (bool force);

private:
    const juce::File target;
    juce::File temporary;
    TemporarySlot* slot = nullptr;
    FILE* file = nullptr;
    int writeError = 0;
    bool temporaryExists = false;
    juce::String creationError;

    JUCE_DECLARE_NON_COPYABLE (OutputFile)
};

/** Whether two paths name one file: the same path, a hard link, or on
    Windows a short (8.3) name of it.
*/
bool isSameFile (const juce::File& a, const juce::File& b);

/** Removes the temporary files of the renders under way when the process is
    interrupted (SIGINT, SIGTERM, SIGHUP, SIGPIPE; Ctrl+C on Windows), and
    makes a file-size limit fail the write rather than kill the process.
*/
void removeTemporaryFilesOnInterrupt();

} // namespace corvantis::render
