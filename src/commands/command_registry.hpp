#pragma once
// The whole command table of the program: every feature adds its rows here.

#include "dispatch/command_table.hpp"

namespace marvolt::commands {

dispatch::CommandTable build_command_table();

}  // namespace marvolt::commands
