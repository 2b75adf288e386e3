/*
 * Takes one RDP connection from host and options to a running, registered client. The order is
 * port check, client lookup, connection file, TCP preflight, process start and registration, and
 * the first failure ends the launch with its text. Passwords travel on the client's standard
 * input, while logs and diagnostics get a redacted argument list. The connection file belongs to
 * the launch until the client has started, then to the watcher of that process.
 */
#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "session/rdp/launch.hpp"

#include "runtime/logging.hpp"
#include "runtime/text.hpp"
#include "services/rdp_service.hpp"
#include "session/connection_diagnostics.hpp"
#include "session/rdp/client.hpp"
#include "session/rdp/rdp_file.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <filesystem>

#include <string.h>

namespace marvolt::session::rdp {

namespace json = boost::json;

namespace {

auto log() { return logging::get("marvolt_lib::services::rdp_service"); }

// Quotes and backslashes inside an item are escaped, so the borders between arguments stay visible
// in the log even when one contains a quote or a comma.
std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += '"';
    for (char c : items[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "]";
}

json::array to_array(const std::vector<std::string>& items) {
  json::array a;
  for (const auto& s : items) a.emplace_back(s);
  return a;
}

}  // namespace

std::vector<std::string> client_switches(const models::RdpConnectionOptions& options) {
  // Only an explicit level 0 selects "/cert:deny". An unset level, like any other value, gives
  // "/cert:tofu", which trusts a certificate on first use.
  const bool refuse_unverified = options.authentication_level && *options.authentication_level == 0;
  return {"/from-stdin:force", refuse_unverified ? "/cert:deny" : "/cert:tofu"};
}

// The client reads its answers by position, host password first and gateway password second. With
// only a gateway password "gw" the input is "\ngw\n": the empty first line keeps "gw" from being
// taken as the host's. With neither, the input is empty.
std::string client_input(const std::optional<std::string>& host_password,
                         const std::optional<std::string>& gateway_password) {
  std::string input;
  if (host_password || gateway_password) input = host_password.value_or(std::string()) + "\n";
  if (gateway_password) input += *gateway_password + "\n";
  return input;
}

// Both parameters are taken by value because the coroutine suspends at the preflight, when
// references to a caller's objects could have expired. The result is the new session id.
boost::asio::awaitable<std::expected<std::string, std::string>> connect_rdp(
    models::RdpHostInput host, std::optional<models::RdpConnectionOptions> given) {
  const std::string label = host.name.value_or(host.ip);
  const std::string target = fmt::format("{}:{}", host.ip, host.port);
  // A password of nothing but whitespace is reported as not given. This value feeds the diagnostic
  // summary alone.
  const bool password_given = host.password && !text::trim_unicode(*host.password).empty();
  const std::optional<std::string>& capture = host.diagnostic_id;
  // Does nothing without a diagnostic id, so the steps below can record without testing for one.
  auto record = [&](std::string_view level, std::string_view phase, std::string_view message,
                    std::optional<json::value> details = std::nullopt) {
    if (capture) record_connection_diagnostic(*capture, level, phase, message, std::move(details));
  };

  if (capture) {
    json::object summary;
    summary["hostId"] = host.id ? json::value(*host.id) : json::value(nullptr);
    summary["hostName"] = label;
    summary["host"] = host.ip;
    summary["port"] = host.port;
    summary["username"] = host.username;
    summary["hasPassword"] = password_given;
    summary["optionsProvided"] = given.has_value();
    start_connection_diagnostic(*capture, "rdp", target, label, std::move(summary));
    record("info", "session", "connect_rdp invoked");
  }
  log()->info("[RDP] Starting connection to host: {} ({})", label, host.ip);

  // Has to come before the narrowing below, where 65536 would become 0 and 65537 would become port
  // 1.
  if (host.port < 1 || host.port > 65535) {
    co_return std::unexpected(fmt::format("RDP: 非法端口号 {}（有效范围 1-65535）", host.port));
  }
  const auto port = static_cast<std::uint16_t>(host.port);
  const models::RdpConnectionOptions options = given ? *given : models::default_rdp_connection_options();

  log()->info("[RDP] Detecting RDP client...");
  record("info", "client", "detecting RDP client");
  auto client = find_rdp_client();
  if (!client) co_return std::unexpected(client.error());
  record("info", "client", "RDP client detected", json::object{{"name", client->name}, {"path", client->path}});
  log()->info("[RDP] Client detected: {} at {}", client->name, client->path);
  log()->info("[RDP] Using connection options: fullscreen={}, multiMonitor={}", options.fullscreen,
              options.multi_monitor);
  log()->info("[RDP] Building command arguments...");

  auto file = write_rdp_file(host, options);
  if (!file) co_return std::unexpected(file.error());
  // The file is the launch's alone: it goes when the launch fails, or with its client.
  auto drop_file = [&] {
    std::error_code ignored;
    std::filesystem::remove(file->path, ignored);
  };
  std::vector<std::string> args = file->args;
  for (auto& s : client_switches(options)) args.push_back(std::move(s));
  // Log and diagnostics take this copy; the unredacted list goes to the process alone.
  const std::vector<std::string> shown = services::redact_rdp_args(args);
  record("info", "command", "RDP command arguments built", json::object{{"args", to_array(shown)}});

  record("info", "preflight", "starting RDP TCP preflight", json::object{{"host", host.ip}, {"port", port}});
  // An unreachable host ends the launch here, before a client process exists. This is also the one
  // point where the coroutine suspends.
  auto preflight = co_await services::rdp_preflight(host.ip, port);
  if (!preflight) {
    record("error", "preflight", "RDP TCP preflight failed", json::object{{"error", preflight.error()}});
    if (capture) finish_connection_diagnostic(*capture, "failed", preflight.error());
    drop_file();
    co_return std::unexpected(preflight.error());
  }
  record("info", "preflight", "RDP TCP preflight succeeded");

  log()->info("[RDP] Command args: {}", debug_list(shown));
  log()->info("[RDP] Spawning RDP client process...");
  record("info", "process", "spawning RDP client process");
  auto input = client_input(file->host_credential ? std::optional(file->host_credential->password) : std::nullopt,
                                  file->gateway_credential ? std::optional(file->gateway_credential->password)
                                                           : std::nullopt);
  // Passing the file's path hands over its removal: after a successful start it is deleted when
  // the client exits, so drop_file is called only if the start fails.
  auto started = start_rdp_client(client->path, args, input, file->path);
  ::explicit_bzero(input.data(), input.size());
  // Input and credentials are wiped before the result is looked at, so a failed start wipes them
  // too. explicit_bzero is used because a plain memset on memory that is not read again may be
  // optimised away.
  for (auto* c : {&file->host_credential, &file->gateway_credential})
    if (*c) ::explicit_bzero((*c)->password.data(), (*c)->password.size());
  if (!started) {
    drop_file();
    co_return std::unexpected(started.error());
  }
  log()->info("[RDP] Process spawned with PID: {}", started->pid);
  record("info", "process", "RDP client process spawned", json::object{{"pid", started->pid}});

  const std::string session_id = text::new_uuid_v4();
  log()->info("[RDP] Registering session: {}", session_id);
  // A host without an id is registered under an empty one.
  if (auto r = register_rdp_session(session_id, *started, host.id.value_or(std::string()), label); !r) {
    co_return std::unexpected(r.error());
  }
  // Reached only once the session is registered, so failed launches do not change the host's last
  // connection.
  if (host.id) services::touch_host_last_connect(*host.id);
  log()->info("[RDP] Connection successful, session ID: {}", session_id);
  record("info", "session", "RDP session registered", json::object{{"sessionId", session_id}});
  // "connected" means that the client runs and is registered. The remote login happens inside the
  // client and is not awaited here.
  if (capture) finish_connection_diagnostic(*capture, "connected", "RDP client process started and session registered");
  co_return session_id;
}

}  // namespace marvolt::session::rdp
