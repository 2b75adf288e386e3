/*
 * Adds an asynchronous row that takes no arguments and answers with whatever the session layer's
 * check returns.
 */
#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "commands/x11_commands.hpp"

#include "session/ssh/x11/x_server.hpp"

namespace marvolt::commands {

void register_x11_commands(dispatch::CommandTable& table) {
  table.async("check_x_server", [] { return session::ssh::x11::check_x_server(); });
}

}  // namespace marvolt::commands
