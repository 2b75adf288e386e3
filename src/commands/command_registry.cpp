#include "commands/command_registry.hpp"

#include "commands/app_commands.hpp"

namespace marvolt::commands {

dispatch::CommandTable build_command_table() {
  dispatch::CommandTable table;
  register_app_commands(table);
  return table;
}

}  // namespace marvolt::commands
