#pragma once

namespace corvantis
{

/** tanhf over a block, in place: the C library's function, value for value.
    Where the build found the vector kernel to return the C library's bits, the
    kernel runs, on the widest path the CPU has; elsewhere each value goes
    through tanhf.
*/
void tanhBlock (float* values, int numValues) noexcept;

/** The ways tanhBlock can compute. */
enum class TanhPath
{
    cLibrary, // tanhf, a value at a time
    sse2,     // the kernel, four values at a time
    avx2      // the kernel, eight values at a time
};

/** The path tanhBlock runs now. */
TanhPath tanhBlockPath() noexcept;

/** Makes tanhBlock run on another path from now on, to compare or measure
    them; false, and no change, where the build or the CPU lacks that path.
    Not while audio runs.
*/
bool setTanhBlockPath (TanhPath path) noexcept;

} // namespace corvantis
