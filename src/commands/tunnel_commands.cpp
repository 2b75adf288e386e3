/*
 * Binds the page's tunnel commands to the tunnel functions of the SSH session code. Create and
 * stop are async rows, the three queries are sync rows. The names given to `arg`, such as
 * `sessionId`, are the JSON keys the page must send.
 */
#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "commands/tunnel_commands.hpp"

#include "models/tunnel.hpp"
#include "session/ssh/tunnel/registry.hpp"
#include "session/ssh/tunnel/tunnel.hpp"

namespace marvolt::commands {

namespace tunnel = session::ssh::tunnel;
using dispatch::arg;

void register_tunnel_commands(dispatch::CommandTable& table) {
  table.async(
      "tunnel_create",
      [](std::shared_ptr<dispatch::App>, models::TunnelConfig config)
          -> boost::asio::awaitable<std::expected<models::TunnelInfo, std::string>> {
        // Nothing is awaited here: the result is ready at once, and the wrapper only gives it the
        // coroutine form.
        co_return tunnel::tunnel_create(std::move(config));
      },
      dispatch::app_handle(), arg<models::TunnelConfig>("config"));
  table.async("tunnel_stop", tunnel::tunnel_stop, arg<std::string>("id"));
  table.sync("tunnel_get", [](const std::string& id) { return tunnel::tunnel_get(id); }, arg<std::string>("id"));
  table.sync("tunnel_list", [](const std::string& session_id) { return tunnel::tunnel_list(session_id); },
             arg<std::string>("sessionId"));
  table.sync("tunnel_list_all", [] { return tunnel::tunnel_list_all(); });
}

}  // namespace marvolt::commands
