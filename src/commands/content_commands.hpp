#pragma once
// The rest of the local store as the page sees it: notes and snippets with their groups, the
// settings table, the saved session recordings, and the database's own maintenance (its path,
// the log folder, a forced migration, deleting the file, the start-up log). All synchronous.

#include "dispatch/command_table.hpp"

namespace marvolt::commands {

void register_content_commands(dispatch::CommandTable& table);

}  // namespace marvolt::commands
