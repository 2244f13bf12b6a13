// The editor's Win32 half. CLAP's win32 sizes are physical pixels; the
// framework scales no plug-in window by itself on Windows, so the editor is
// scaled here: to the host's scale when it gives one, or else its window's.

#include "Editor.h"

#ifndef NOMINMAX
 #define NOMINMAX
#endif
#include <windows.h>

namespace juce
{
// The framework's own, which its plug-in wrappers use too: a window's
// physical pixels per logical one.
double getScaleFactorForWindow (HWND);
}

namespace corvantis::clap
{

namespace
{
class Win32Windowing final : public EditorWindowing
{
public:
    void opened() override {}
    void closed() override { parentWindow = nullptr; }

    double scale() const override
    {
        if (hostScale > 0.0)
            return hostScale;

        if (parentWindow != nullptr)
            return juce::getScaleFactorForWindow (parentWindow);

        // Before the host has a window: the screen's, as the host sees it.
        const auto screen = GetDC (nullptr);
        const auto dpi = GetDeviceCaps (screen, LOGPIXELSX);
        ReleaseDC (nullptr, screen);
        return dpi > 0 ? dpi / 96.0 : 1.0;
    }

    bool setHostScale (double scale) override
    {
        hostScale = scale;
        return true;
    }

    void* parentFor (const clap_window_t& window) override
    {
        parentWindow = (HWND) window.win32;
        return (void*) parentWindow;
    }

private:
    double hostScale = 0.0;
    HWND parentWindow = nullptr;
};
}

const char* EditorWindowing::api() { return CLAP_WINDOW_API_WIN32; }
const void* EditorWindowing::extension (const char*) { return nullptr; }
std::unique_ptr<EditorWindowing> EditorWindowing::create (const clap_host_t&) { return std::make_unique<Win32Windowing>(); }

void EditorWindowing::initialiseModule()
{
    // The framework registers its window classes with this module's handle.
    HMODULE thisModule = nullptr;
    if (GetModuleHandleExW (GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR> (&EditorWindowing::initialiseModule), &thisModule))
        juce::Process::setCurrentModuleInstanceHandle (thisModule);
}

} // namespace corvantis::clap
