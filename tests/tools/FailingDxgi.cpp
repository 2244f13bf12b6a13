// A stand-in for Windows' dxgi.dll whose CreateDXGIFactory fails, as it may
// where no adapter can be used (and as Wine's did now and then). A test puts
// it beside a copy of the app and has Wine load it in place of its own.
#include <windows.h>

extern "C" __declspec(dllexport) HRESULT WINAPI CreateDXGIFactory (REFIID, void** factory)
{
    if (factory != nullptr)
        *factory = nullptr;

    return E_FAIL;
}
