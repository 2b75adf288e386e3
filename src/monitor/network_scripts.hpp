#pragma once
// The fixed scripts of the remote network tools. Each prints plain "|"-separated or
// KEY=VALUE lines, from ss where the host has it and netstat otherwise.

#include <string_view>

namespace marvolt::monitor {

// port|protocol|address|process|pid, one listening socket a line, sorted by port, at most 100.
extern const std::string_view kListeningPortScript;
// TCP_ESTABLISHED=, TCP_TIMEWAIT=, TCP_LISTEN=, UDP=, TOTAL= lines.
extern const std::string_view kConnectionCountScript;
// USED=, SYSTEM_MAX=, USER_SOFT=, USER_HARD= lines.
extern const std::string_view kFileHandleScript;

}  // namespace marvolt::monitor
