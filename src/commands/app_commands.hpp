#pragma once
// Commands about the application itself: greeting, showing the main window.

#include "dispatch/command_table.hpp"

#include <string>

namespace marvolt::commands {

std::string greet(const std::string& name);

void register_app_commands(dispatch::CommandTable& table);

}  // namespace marvolt::commands
