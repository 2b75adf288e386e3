#pragma once
// The page's tunnel rows: create and stop tunnels on a live SSH session, and the three
// queries of the registry.

#include "dispatch/command_table.hpp"

namespace marvolt::commands {

void register_tunnel_commands(dispatch::CommandTable& table);

}  // namespace marvolt::commands
