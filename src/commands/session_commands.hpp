#pragma once
// The page's session commands: session_create, session_clone_ssh, session_kill,
// session_resize, session_write, session_write_binary, session_set_encoding,
// ssh_exec_command and ssh_test_connection.

#include "dispatch/command_table.hpp"

namespace marvolt::commands {

void register_session_commands(dispatch::CommandTable& table);

}  // namespace marvolt::commands
