#include "BlockTanh.h"

#include <cmath>

#if CORVANTIS_FDLIBM_TANH
 #include "BlockTanhKernel.h"
#endif

namespace corvantis
{

namespace
{
void tanhBlockCLibrary (float* values, int numValues) noexcept
{
    for (int i = 0; i < numValues; ++i)
        values[i] = std::tanh (values[i]);
}

using BlockFunction = void (*) (float*, int) noexcept;

#if CORVANTIS_FDLIBM_TANH
void tanhBlockSse2 (float* values, int numValues) noexcept
{
    fdlibm::tanhBlockWith<fdlibm::Sse2> (values, numValues);
}

bool cpuHasAvx2() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2");
}

BlockFunction functionFor (TanhPath path) noexcept
{
    switch (path)
    {
        case TanhPath::cLibrary: return tanhBlockCLibrary;
        case TanhPath::sse2:     return tanhBlockSse2;
        case TanhPath::avx2:     return cpuHasAvx2() ? tanhBlockAvx2 : nullptr;
    }

    return nullptr;
}

// Chosen as the library loads: a choice made on first use would put a guard,
// and so possibly a lock, on the audio thread.
TanhPath chosenPath = cpuHasAvx2() ? TanhPath::avx2 : TanhPath::sse2;
#else
BlockFunction functionFor (TanhPath path) noexcept
{
    return path == TanhPath::cLibrary ? tanhBlockCLibrary : nullptr;
}

TanhPath chosenPath = TanhPath::cLibrary;
#endif

BlockFunction chosenFunction = functionFor (chosenPath);
} // namespace

void tanhBlock (float* values, int numValues) noexcept
{
    chosenFunction (values, numValues);
}

TanhPath tanhBlockPath() noexcept
{
    return chosenPath;
}

bool setTanhBlockPath (TanhPath path) noexcept
{
    const auto function = functionFor (path);

    if (function == nullptr)
        return false;

    chosenPath = path;
    chosenFunction = function;
    return true;
}

} // namespace corvantis
