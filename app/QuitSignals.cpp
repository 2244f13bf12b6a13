#include "QuitSignals.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace
{
volatile int signalWriteEnd = -1;
constexpr int handledSignals[] = { SIGTERM, SIGINT };

void handleQuitSignal (int)
{
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write (signalWriteEnd, &byte, 1);
    errno = savedErrno;
}
}

QuitSignals::QuitSignals (std::function<void()> onQuitRequested)
    : callback (std::move (onQuitRequested))
{
    int fds[2];

    if (::pipe2 (fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;

    readEnd = fds[0];
    signalWriteEnd = fds[1];

    juce::LinuxEventLoop::registerFdCallback (readEnd, [this] (int fd) {
        char buffer[64];
        while (::read (fd, buffer, sizeof (buffer)) > 0) {}

        callback();
    });

    struct sigaction action
    {};
    action.sa_handler = handleQuitSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;

    for (auto sig : handledSignals)
        sigaction (sig, &action, nullptr);
}

QuitSignals::~QuitSignals()
{
    if (readEnd < 0)
        return;

    // Handlers go before the pipe closes, so none writes to a closed descriptor.
    for (auto sig : handledSignals)
        std::signal (sig, SIG_DFL);

    juce::LinuxEventLoop::unregisterFdCallback (readEnd);
    ::close (signalWriteEnd);
    ::close (readEnd);
    signalWriteEnd = -1;
}
