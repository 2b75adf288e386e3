#pragma once
// The page's Docker commands: eighteen on the remote host of a live SSH session, eight local
// twins against this machine's docker client (registered, not used by the page).

#include "dispatch/command_table.hpp"

namespace marvolt::commands {

void register_docker_commands(dispatch::CommandTable& table);

}  // namespace marvolt::commands
