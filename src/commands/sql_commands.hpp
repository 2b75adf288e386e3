#pragma once
// The page's SQL client commands: every call carries its connection description and connects
// anew (see sql/operations.hpp).

#include "dispatch/command_table.hpp"

namespace marvolt::commands {

void register_sql_commands(dispatch::CommandTable& table);

}  // namespace marvolt::commands
