#pragma once

namespace corvantis::clap
{

/** The plug-in's CLAP id, which hosts keep in their sessions. */
constexpr const char* pluginId = "com.tesselstudios.corvantis";

} // namespace corvantis::clap
