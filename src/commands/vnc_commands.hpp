#pragma once
// The page's VNC rows: sessions served through the local WebSocket proxy, and their
// diagnostic captures.

#include "dispatch/command_table.hpp"

namespace marvolt::commands {

void register_vnc_commands(dispatch::CommandTable& table);

}  // namespace marvolt::commands
