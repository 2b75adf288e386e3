#pragma once
// `check_x_server`: whether a local X server answers, for the host form's X11 section.

#include "dispatch/command_table.hpp"

namespace marvolt::commands {

void register_x11_commands(dispatch::CommandTable& table);

}  // namespace marvolt::commands
