#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "commands/rdp_commands.hpp"

#include "models/rdp_options.hpp"
#include "models/remote_desktop.hpp"
#include "runtime/logging.hpp"
#include "session/rdp/client.hpp"
#include "session/rdp/keychain.hpp"
#include "session/rdp/launch.hpp"

namespace marvolt::commands {

namespace rdp = session::rdp;
using dispatch::arg;
using dispatch::opt;
using Kind = rdp::RdpPasswordType;

namespace {

boost::asio::awaitable<std::expected<std::string, std::string>> connect_body(
    std::shared_ptr<dispatch::App>, models::RdpHostInput host, std::optional<models::RdpConnectionOptions> options) {
  logging::get("marvolt_lib::commands::rdp")
      ->info("[RDP] Received host: ip={}, port={}, username={}, has_password={}", host.ip, host.port, host.username,
             host.password.has_value());
  co_return co_await rdp::connect_rdp(std::move(host), std::move(options));
}

boost::asio::awaitable<std::expected<void, std::string>> disconnect_body(std::string session_id) {
  co_return co_await rdp::disconnect_rdp(std::move(session_id));
}

template <Kind K>
void password_rows(dispatch::CommandTable& table, std::string_view noun) {
  table.sync(fmt::format("get_rdp_{}_password", noun),
             [](const std::string& id) { return rdp::read_rdp_password(id, K); }, arg<std::string>("hostId"));
  table.sync(fmt::format("save_rdp_{}_password", noun),
             [](const std::string& id, const std::string& password) { return rdp::store_rdp_password(id, K, password); },
             arg<std::string>("hostId"), arg<std::string>("password"));
  table.sync(fmt::format("delete_rdp_{}_password", noun),
             [](const std::string& id) { return rdp::delete_rdp_password(id, K); }, arg<std::string>("hostId"));
  table.sync(fmt::format("has_rdp_{}_password", noun),
             [](const std::string& id) { return rdp::has_rdp_password(id, K); }, arg<std::string>("hostId"));
}

}  // namespace

void register_rdp_commands(dispatch::CommandTable& table) {
  table.async("connect_rdp", connect_body, dispatch::app_handle(), arg<models::RdpHostInput>("host"),
              opt<models::RdpConnectionOptions>("options"));
  table.async("disconnect_rdp", disconnect_body, arg<std::string>("sessionId"));
  table.sync("check_rdp_client", [] { return rdp::detect_rdp_client(); });
  table.sync("list_rdp_sessions", [] { return rdp::list_rdp_sessions(); });
  table.sync("cleanup_rdp_sessions", [] { rdp::cleanup_rdp_sessions(); });
  password_rows<Kind::RdpPassword>(table, "host");
  password_rows<Kind::GatewayPassword>(table, "gateway");
}

}  // namespace marvolt::commands
