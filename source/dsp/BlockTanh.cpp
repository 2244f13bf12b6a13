#include "BlockTanh.h"
#include "CpuFeatures.h"
#include "PathChoice.h"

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

#if CORVANTIS_FDLIBM_TANH && defined(__aarch64__)
void tanhBlockNeon (float* values, int numValues) noexcept
{
    fdlibm::tanhBlockWith<fdlibm::Neon> (values, numValues);
}

BlockFunction functionFor (TanhPath path) noexcept
{
    switch (path)
    {
        case TanhPath::cLibrary: return tanhBlockCLibrary;
        case TanhPath::neon: return tanhBlockNeon;
        case TanhPath::sse2:
        case TanhPath::avx2: return nullptr;
    }

    return nullptr;
}

CORVANTIS_CONSTANT_INITIALISED PathChoice<TanhPath, BlockFunction> choice { functionFor, TanhPath::neon, tanhBlockNeon };
#elif CORVANTIS_FDLIBM_TANH
void tanhBlockSse2 (float* values, int numValues) noexcept
{
    fdlibm::tanhBlockWith<fdlibm::Sse2> (values, numValues);
}

BlockFunction avx2IfTheCpuHasIt() noexcept
{
 #if defined(__wasm__)
    // WebAssembly runs the SSE2 kernel as its own 128-bit SIMD, and has no wider.
    return nullptr;
 #else
    return cpuHasAvx2() ? tanhBlockAvx2 : nullptr;
 #endif
}

BlockFunction functionFor (TanhPath path) noexcept
{
    switch (path)
    {
        case TanhPath::cLibrary: return tanhBlockCLibrary;
        case TanhPath::sse2: return tanhBlockSse2;
        case TanhPath::avx2: return avx2IfTheCpuHasIt();
        case TanhPath::neon: return nullptr;
    }

    return nullptr;
}

CORVANTIS_CONSTANT_INITIALISED PathChoice<TanhPath, BlockFunction> choice { functionFor, TanhPath::sse2, tanhBlockSse2 };

// AVX2 where the CPU has it, as the library loads.
[[maybe_unused]] const bool upgradedAtLoad = choice.set (TanhPath::avx2);
#else
BlockFunction functionFor (TanhPath path) noexcept
{
    return path == TanhPath::cLibrary ? tanhBlockCLibrary : nullptr;
}

CORVANTIS_CONSTANT_INITIALISED PathChoice<TanhPath, BlockFunction> choice { functionFor, TanhPath::cLibrary, tanhBlockCLibrary };
#endif
} // namespace

void tanhBlock (float* values, int numValues) noexcept
{
    choice.function (values, numValues);
}

TanhPath tanhBlockPath() noexcept
{
    return choice.current();
}

bool setTanhBlockPath (TanhPath path) noexcept
{
    return choice.set (path);
}

} // namespace corvantis
