#pragma once
// The program's debug switch CALVEX_DEBUG_LOGS, read at each use.

#include "runtime/debug_switch.hpp"

#include <optional>
#include <string_view>

namespace marvolt::session::ssh {

// Absent: absent; "true" in any letter case or exactly "1": true; any other text: false.
std::optional<bool> parse_bool_flag(std::optional<std::string_view> text);

using runtime::debug_logs_enabled;

}  // namespace marvolt::session::ssh
