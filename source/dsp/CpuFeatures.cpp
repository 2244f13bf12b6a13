#include "CpuFeatures.h"

namespace corvantis
{

#if (defined(__x86_64__) || defined(_M_X64)) && ! defined(__wasm__)
// The compiler's own test, which also asks whether the system saves the AVX
// registers; this file is compiled for the baseline, so any CPU can run it.
bool cpuHasAvx() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx");
}

bool cpuHasAvx2() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2");
}
#else
bool cpuHasAvx() noexcept
{
    return false;
}
bool cpuHasAvx2() noexcept { return false; }
#endif

} // namespace corvantis
