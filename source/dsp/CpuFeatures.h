#pragma once

namespace corvantis
{

/** What this CPU can run beyond the baseline every build assumes (SSE2 on
    x86-64, NEON on 64-bit ARM, plain code elsewhere). Asked as the library
    loads, when the path choices are upgraded, and to compare the paths;
    never on the audio thread. False where the build has no such path. */
bool cpuHasAvx() noexcept;
bool cpuHasAvx2() noexcept;

} // namespace corvantis
