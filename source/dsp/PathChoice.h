#pragma once

namespace corvantis
{

/** Which of its paths a routine with several (a scalar one, SSE2, AVX) runs
    on. It starts on the baseline path, set at compile time, so that whatever
    runs before it is upgraded (another file's static initialiser, say) finds
    a path that gives the same bits; it is upgraded as the library loads,
    since a choice made on first use would put a guard, and so possibly a
    lock, on the audio thread. Changeable, to compare or measure the paths,
    but not while audio runs.
*/
template <typename Path, typename Function>
class PathChoice
{
public:
    /** Gives the function for a path, or nullptr where the build or the CPU lacks it. */
    using Lookup = Function (*) (Path) noexcept;

    constexpr PathChoice (Lookup lookupToUse, Path baseline, Function baselineFunction) noexcept
        : function (baselineFunction), lookup (lookupToUse), path (baseline)
    {
    }

    Path current() const noexcept { return path; }

    /** False, and no change, where the build or the CPU lacks the path. */
    bool set (Path newPath) noexcept
    {
        const auto found = lookup (newPath);

        if (found == nullptr)
            return false;

        path = newPath;
        function = found;
        return true;
    }

    /** The chosen path's function, to call. */
    Function function;

private:
    Lookup lookup;
    Path path;
};

} // namespace corvantis

/** On a path choice: the compiler must initialise it at compile time, before
    any code runs, or refuse to build. */
#if defined(__clang__)
 #define CORVANTIS_CONSTANT_INITIALISED [[clang::require_constant_initialization]]
#elif defined(__GNUC__)
 #define CORVANTIS_CONSTANT_INITIALISED __constinit
#else
 #define CORVANTIS_CONSTANT_INITIALISED
#endif
