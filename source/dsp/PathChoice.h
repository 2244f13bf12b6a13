#pragma once

namespace corvantis
{

/** Which of its paths a routine with several (a scalar one, SSE2, AVX) runs
    on: chosen as the library loads, since a choice made on first use would put
    a guard, and so possibly a lock, on the audio thread; and changeable, to
    compare or measure the paths, but not while audio runs.
*/
template <typename Path, typename Function>
class PathChoice
{
public:
    /** Gives the function for a path, or nullptr where the build or the CPU lacks it. */
    using Lookup = Function (*) (Path) noexcept;

    PathChoice (Lookup lookupToUse, Path initial) noexcept
        : function (lookupToUse (initial)), lookup (lookupToUse), path (initial)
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
