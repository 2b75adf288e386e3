#pragma once
// The debug switch of the session, host and SSH code, and the standard-error lines that some
// commands write for it.

#include <string_view>

namespace marvolt::runtime {

// The environment variable CALVEX_DEBUG_LOGS holds exactly "1", or "true" in any ASCII
// letter case. Read anew at each call.
bool debug_logs_enabled();

// Writes `line` and a line feed to the process's standard error in one write, so that lines
// of concurrent callers never mix. Never to the log file.
void write_stderr_line(std::string_view line);

}  // namespace marvolt::runtime
