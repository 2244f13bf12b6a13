#pragma once

namespace corvantis
{

/** tanhf over a block, in place: the C library's function, value for value.
    Where the build found the vector kernel to return the C library's bits, the
    kernel runs, on the widest path the CPU has; elsewhere each value goes
    through tanhf. On 64-bit ARM the kernel always runs, with NEON, and gives
    the bits of x86-64's C library, which that platform's own tanhf does not.
*/
void tanhBlock (float* values, int numValues) noexcept;

/** The ways tanhBlock can compute. */
enum class TanhPath
{
    cLibrary, // tanhf, a value at a time
    sse2,     // the kernel, four values at a time
    avx2,     // the kernel, eight values at a time
    neon      // the kernel, four values at a time on 64-bit ARM
};

/** The path tanhBlock runs now. */
TanhPath tanhBlockPath() noexcept;

/** Makes tanhBlock run on another path from now on, to compare or measure
    them; false, and no change, where the build or the CPU lacks that path.
    Not while audio runs.
*/
bool setTanhBlockPath (TanhPath path) noexcept;

} // namespace corvantis
