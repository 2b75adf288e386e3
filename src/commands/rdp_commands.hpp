#pragma once
// The page's RDP rows: the launch in the system's RDP client, the table of launched
// clients, and the saved host and gateway passwords.

#include "dispatch/command_table.hpp"

namespace marvolt::commands {

void register_rdp_commands(dispatch::CommandTable& table);

}  // namespace marvolt::commands
