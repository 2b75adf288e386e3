#pragma once
// The script the remote monitor runs on the host at every sample (on the standard input of
// /bin/sh), and the fixed lines of its output.

#include <cstddef>
#include <string_view>

namespace marvolt::monitor {

// Each section of a sample starts after this line; a complete sample ends with it and "EOF".
inline constexpr std::string_view kSectionMarker = "---CALVEX_SECTION---";
inline constexpr std::string_view kEndMarker = "EOF";
// The script never grows past this: it travels on every sample.
inline constexpr std::size_t kMonitorScriptLimit = 12 * 1024;

extern const std::string_view kMonitorScript;

}  // namespace marvolt::monitor
