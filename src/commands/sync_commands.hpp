#pragma once
// The sync and backup commands: the six snapshot commands (synchronous: one key derivation
// each) and the five WebDAV commands (tasks on the runtime, one HTTP client per call).

#include "dispatch/command_table.hpp"

namespace marvolt::commands {

void register_sync_commands(dispatch::CommandTable& table);

}  // namespace marvolt::commands
