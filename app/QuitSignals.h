#pragma once

#include <functional>

/** Turns SIGTERM and SIGINT into a call on the message thread.

    The signal handler only writes a byte to a pipe that the message loop
    watches; the callback runs later, on the message thread, where it is safe
    to save settings and quit.
*/
class QuitSignals
{
public:
    explicit QuitSignals (std::function<void()> onQuitRequested);
    ~QuitSignals();

private:
    std::function<void()> callback;
    int readEnd = -1;

    QuitSignals (const QuitSignals&) = delete;
    QuitSignals& operator= (const QuitSignals&) = delete;
};
