#include "session/ssh/client.hpp"

#include "runtime/logging.hpp"
#include "session/ssh/diagnostics.hpp"
#include "session/ssh/live_tunnels.hpp"

#include <fmt/format.h>

#include <cerrno>

#include <map>
#include <mutex>
#include <shared_mutex>
#include <tuple>

namespace marvolt::session::ssh {
namespace {

std::shared_ptr<spdlog::logger> log() { return logging::get("marvolt_lib::session::ssh::client"); }

struct RemoteForwardKey {
  std::string session_id;
  std::string remote_address;
  std::uint16_t remote_port = 0;
  friend auto operator<=>(const RemoteForwardKey&, const RemoteForwardKey&) = default;
};

struct RemoteForwards {
  std::shared_mutex lock;
  std::map<RemoteForwardKey, RemoteForwardTarget> entries;
};

RemoteForwards& remote_forwards() {
  static auto* table = new RemoteForwards;  // process-wide, never dropped
  return *table;
}

}  // namespace

void register_remote_forward(std::string_view session_id, std::string_view remote_address, std::uint16_t remote_port,
                             std::string_view local_host, std::uint16_t local_port) {
  RemoteForwardKey key{std::string(session_id), std::string(remote_address), remote_port};
  RemoteForwardTarget target{std::string(local_host), local_port};
  {
    auto& t = remote_forwards();
    std::unique_lock guard(t.lock);
    t.entries.insert_or_assign(std::move(key), std::move(target));
  }
  log()->info("[ssh] 注册远程转发: session={}, remote={}:{} -> local={}:{}", session_id, remote_address, remote_port,
              local_host, local_port);
}

void unregister_remote_forward(std::string_view session_id, std::string_view remote_address,
                               std::uint16_t remote_port) {
  {
    auto& t = remote_forwards();
    std::unique_lock guard(t.lock);
    t.entries.erase(RemoteForwardKey{std::string(session_id), std::string(remote_address), remote_port});
  }
  log()->info("[ssh] 注销远程转发: session={}, remote={}:{}", session_id, remote_address, remote_port);
}

std::optional<RemoteForwardTarget> find_remote_forward(std::string_view session_id, std::string_view address,
                                                       std::uint16_t port) {
  auto& t = remote_forwards();
  std::shared_lock guard(t.lock);
  log()->debug("[ssh] find_remote_forward: 查找 session={}, addr={}, port={}, 已注册数量={}", session_id, address, port,
               t.entries.size());
  for (const auto& [key, target] : t.entries) {
    if (key.session_id == session_id && key.remote_port == port) {
      log()->debug("[ssh] find_remote_forward: 找到匹配!");
      return target;
    }
  }
  log()->debug("[ssh] find_remote_forward: 未找到匹配");
  return std::nullopt;
}

// ---- the handlers ---------------------------------------------------------------------

std::string_view disconnect_reason_name(vaska::DisconnectCode code) {
  static constexpr std::string_view names[] = {"HostNotAllowedToConnect",
                                               "ProtocolError",
                                               "KeyExchangeFailed",
                                               "Reserved",
                                               "MACError",
                                               "CompressionError",
                                               "ServiceNotAvailable",
                                               "ProtocolVersionNotSupported",
                                               "HostKeyNotVerifiable",
                                               "ConnectionLost",
                                               "ByApplication",
                                               "TooManyConnections",
                                               "AuthCancelledByUser",
                                               "NoMoreAuthMethodsAvailable",
                                               "IllegalUserName"};
  const auto i = static_cast<std::size_t>(code);
  return i >= 1 && i <= 15 ? names[i - 1] : "Unknown";
}

namespace {

// The I/O error's kind and operating-system code, read from its debug form
// ("Os { code: N, category: "system", ... }").
std::pair<std::string, boost::json::value> io_error_kind(const vaska::Error& e) {
  int code = 0;
  char category[32] = {0};
  if (std::sscanf(e.detail_debug.c_str(), "Os { code: %d, category: \"%31[^\"]\"", &code, category) == 2) {
    const std::string_view c(category);
    if (c == "system") {
      std::string kind = "Other";
      switch (code) {
        case ECONNRESET: kind = "ConnectionReset"; break;
        case ECONNABORTED: kind = "ConnectionAborted"; break;
        case ECONNREFUSED: kind = "ConnectionRefused"; break;
        case ETIMEDOUT: kind = "TimedOut"; break;
        case EPIPE: kind = "BrokenPipe"; break;
        case ENOTCONN: kind = "NotConnected"; break;
        case EHOSTUNREACH: kind = "HostUnreachable"; break;
        case ENETUNREACH: kind = "NetworkUnreachable"; break;
      }
      return {kind, boost::json::value(code)};
    }
    if (c == "asio.misc" && code == 2) return {"UnexpectedEof", nullptr};
  }
  return {"Other", nullptr};
}

}  // namespace

boost::json::object disconnect_details(const vaska::SessionEndReason& reason) {
  if (reason.kind == vaska::SessionEndReason::Kind::ReceivedDisconnect)
    return {{"languageTag", reason.disconnect.lang_tag},
            {"reasonCode", disconnect_reason_name(reason.disconnect.reason_code)},
            {"remoteMessage", reason.disconnect.message},
            {"source", "ssh-disconnect"}};
  boost::json::object d{{"error", reason.error.text()},
                        {"errorDebug", reason.error.debug()},
                        {"meaning", "the SSH connection driver ended; this does not identify which peer closed it"},
                        {"source", "transport-error"}};
  if (reason.error.kind == vaska::ErrorKind::IO) {
    auto [kind, raw] = io_error_kind(reason.error);
    d["ioErrorKind"] = kind;
    d["rawOsError"] = raw;
    boost::json::object sorted;
    for (auto key : {"error", "errorDebug", "ioErrorKind", "meaning", "rawOsError", "source"}) sorted[key] = d[key];
    return sorted;
  }
  return d;
}

SshClientHandler::SshClientHandler(std::string label, std::string host, std::uint16_t port)
    : host_(std::move(host)),
      session_id_(std::move(label)),
      host_key_context_(std::make_shared<const HostKeyDecisionContext>(HostKeyDecisionContext{session_id_, host_, port})),
      port_(port) {}

std::unique_ptr<vaska::Handler> new_client_handler(std::string session_id, std::string host, std::uint16_t port) {
  return std::make_unique<SshClientHandler>(std::move(session_id), std::move(host), port);
}

boost::asio::awaitable<std::expected<bool, vaska::Error>> SshClientHandler::check_server_key(
    const vaska::PublicKey& key) {
  auto checked = verify_server_key(host_, port_, key);
  if (!checked) {
    log()->error("[ssh] Host key verification error: {}", checked.error());
    co_return false;
  }
  if (auto* t = std::get_if<verdict::Trusted>(&*checked)) {
    log()->info("[ssh] Host key trusted for {}:{} ({}: {})", host_, port_, t->key_type, t->fingerprint);
    co_return true;
  }
  if (auto* n = std::get_if<verdict::NewHost>(&*checked)) {
    log()->info("[ssh] New host {}:{}, fingerprint: {} ({})", host_, port_, n->fingerprint, n->key_type);
    HostKeyRequest request = host_key_request(*n);
    co_return request_host_key_decision(*host_key_context_, std::move(request));
  }
  if (auto* c = std::get_if<verdict::Changed>(&*checked)) {
    log()->warn("[ssh] HOST KEY CHANGED for {}:{}! Old: {}, New: {} ({})", host_, port_, c->old_fingerprint,
                c->fingerprint, c->key_type);
    HostKeyRequest request = host_key_request(*c);
    co_return request_host_key_decision(*host_key_context_, std::move(request));
  }
  const auto& r = std::get<verdict::Revoked>(*checked);
  log()->warn("[ssh] Host key revoked for {}:{}: {} ({})", host_, port_, r.fingerprint, r.key_type);
  HostKeyRequest request = host_key_request(r);
  request_host_key_decision(*host_key_context_, std::move(request));
  co_return false;
}

boost::asio::awaitable<vaska::AcceptResult> SshClientHandler::server_channel_open_forwarded_tcpip(
    vaska::Channel channel, std::string_view connected_address, std::uint32_t connected_port,
    std::string_view originator_address, std::uint32_t originator_port) {
  log()->info("[ssh:{}] 收到远程转发连接: {}:{} <- {}:{}", session_id_, connected_address, connected_port,
              originator_address, originator_port);
  co_return co_await accept_forwarded_tcpip(session_id_, std::move(channel), connected_address,
                                            static_cast<std::uint16_t>(connected_port));
}

boost::asio::awaitable<vaska::HandlerResult> SshClientHandler::channel_close(vaska::ChannelId id) {
  record_ssh_diagnostic(session_id_, "info", "channel", "SSH channel close received from remote",
                        boost::json::value(boost::json::object{{"channelId", id.debug()}, {"source", "ssh-channel-close"}}));
  co_return vaska::HandlerResult{};
}

boost::asio::awaitable<vaska::HandlerResult> SshClientHandler::disconnected(vaska::SessionEndReason reason) {
  if (reason.kind == vaska::SessionEndReason::Kind::ReceivedDisconnect) {
    log()->info("[ssh:{}] session disconnected cleanly: reason={} msg={}", session_id_,
                disconnect_reason_name(reason.disconnect.reason_code), reason.disconnect.message);
    record_ssh_diagnostic(session_id_, "warn", "transport", "SSH transport received a remote disconnect",
                          boost::json::value(disconnect_details(reason)));
    co_return vaska::HandlerResult{};
  }
  log()->warn("[ssh:{}] session terminated with error: {}", session_id_, reason.error.debug());
  record_ssh_diagnostic(session_id_, "error", "transport", "SSH transport terminated with an error",
                        boost::json::value(disconnect_details(reason)));
  // The connection's own error stays its result, so a handshake that a reset ends reads as
  // a reset, not as a plain "Disconnected".
  co_return std::unexpected(reason.error);
}

boost::asio::awaitable<vaska::AcceptResult> SshClientHandler::server_channel_open_x11(
    vaska::Channel channel, std::string_view originator_address, std::uint32_t originator_port) {
  log()->info("[ssh:{}] 收到 X11 转发连接请求: {}:{}", session_id_, originator_address, originator_port);
  co_return co_await accept_x11_channel(session_id_, std::move(channel));
}

TestConnectionHandler::TestConnectionHandler(std::string test_id, std::string host, std::uint16_t port)
    : context_{std::move(test_id), std::move(host), port} {}

boost::asio::awaitable<std::expected<bool, vaska::Error>> TestConnectionHandler::check_server_key(
    const vaska::PublicKey& key) {
  auto checked = verify_server_key(context_.host, context_.port, key);
  if (!checked) co_return false;
  if (std::holds_alternative<verdict::Trusted>(*checked)) co_return true;
  if (auto* n = std::get_if<verdict::NewHost>(&*checked)) {
    *untrusted_ = fmt::format("{} {}", n->key_type, n->fingerprint);
    HostKeyRequest request = host_key_request(*n);
    co_return request_host_key_decision(context_, std::move(request));
  }
  co_return false;
}

}  // namespace marvolt::session::ssh
