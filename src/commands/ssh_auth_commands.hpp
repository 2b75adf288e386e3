#pragma once
// The page's answers to SSH logins: a password or passphrase, the answers of a
// keyboard-interactive round, and the user's decision on a server key.

#include "dispatch/command_table.hpp"

namespace marvolt::commands {

void register_ssh_auth_commands(dispatch::CommandTable& table);

}  // namespace marvolt::commands
