// The editor's X11 half. The framework's message loop runs on the host's main
// thread: its file descriptors (the X connection and the message queue) are
// handed to the host through posix-fd-support while an editor is open. The
// framework keeps plug-in editors at scale 1 on X11.

#include "Editor.h"

#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace corvantis::clap
{

namespace
{
const clap_plugin_posix_fd_support_t posixFdSupport {
    // [main-thread]
    [] (const clap_plugin_t*, int fd, clap_posix_fd_flags_t) { juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd); }
};

class X11Windowing final : public EditorWindowing,
                           private juce::LinuxEventLoopInternal::Listener
{
public:
    X11Windowing (const clap_host_t& hostToUse, const clap_host_posix_fd_support_t& fdsToUse)
        : host (hostToUse), hostFds (fdsToUse) {}

    void opened() override
    {
        open = true;
        juce::LinuxEventLoopInternal::registerLinuxEventLoopListener (*this);
        fdCallbacksChanged();
    }

    void closed() override
    {
        open = false;
        juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this);
        fdCallbacksChanged();
    }

    double scale() const override { return 1.0; }
    bool setHostScale (double) override { return false; }
    void* parentFor (const clap_window_t& window) override { return (void*) (uintptr_t) window.x11; }

private:
    /** Keeps the host watching exactly the framework's descriptors while
        an editor is open, and none after. */
    void fdCallbacksChanged() override
    {
        std::vector<int> wanted;
        if (open)
            wanted = juce::LinuxEventLoopInternal::getRegisteredFds();

        for (auto fd : std::vector<int> (fdsWithHost))
            if (std::find (wanted.begin(), wanted.end(), fd) == wanted.end())
            {
                hostFds.unregister_fd (&host, fd);
                fdsWithHost.erase (std::find (fdsWithHost.begin(), fdsWithHost.end(), fd));
            }

        for (auto fd : wanted)
            if (std::find (fdsWithHost.begin(), fdsWithHost.end(), fd) == fdsWithHost.end()
                && hostFds.register_fd (&host, fd, CLAP_POSIX_FD_READ))
                fdsWithHost.push_back (fd);
    }

    const clap_host_t& host;
    const clap_host_posix_fd_support_t& hostFds;
    std::vector<int> fdsWithHost;
    bool open = false;
};
}

const char* EditorWindowing::api() { return CLAP_WINDOW_API_X11; }
void EditorWindowing::initialiseModule() {}

const void* EditorWindowing::extension (const char* id)
{
    return std::strcmp (id, CLAP_EXT_POSIX_FD_SUPPORT) == 0 ? &posixFdSupport : nullptr;
}

std::unique_ptr<EditorWindowing> EditorWindowing::create (const clap_host_t& host)
{
    // Without the host's loop for our descriptors, nothing would ever paint.
    const auto* fds = static_cast<const clap_host_posix_fd_support_t*> (host.get_extension (&host, CLAP_EXT_POSIX_FD_SUPPORT));
    if (fds == nullptr || fds->register_fd == nullptr || fds->unregister_fd == nullptr)
        return nullptr;

    return std::make_unique<X11Windowing> (host, *fds);
}

} // namespace corvantis::clap
