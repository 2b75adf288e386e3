#include "session/ssh/direct_route.hpp"

#include "runtime/logging.hpp"
#include "session/ssh/auth_text.hpp"
#include "session/ssh/deadline.hpp"
#include "session/ssh/diagnostics.hpp"
#include "session/ssh/progress.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/object.hpp>
#include <fmt/format.h>

namespace marvolt::session::ssh {
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {
std::shared_ptr<spdlog::logger> log() { return logging::get("marvolt_lib::session::ssh::session"); }

bool contains_any(std::string_view s, std::initializer_list<std::string_view> markers) {
  for (auto m : markers)
    if (s.find(m) != std::string_view::npos) return true;
  return false;
}

struct AttemptFailure {
  std::string raw;
  const char* phase = "tcp";
  bool timed_out = false;
};
}  // namespace

std::string describe_handshake_error(std::string_view raw, std::string_view host, std::uint16_t port) {
  if (contains_any(raw, {"Disconnected", "Connection closed by the remote side", "EOF", "end of file"}))
    return fmt::format("SSH 握手被远程设备关闭 ({}:{}) - TCP 已连接，但设备在身份认证前终止了 SSH 协商", host, port);
  return describe_connect_error(raw, host, port);
}

bool is_transient_failure(std::string_view raw, bool timed_out) {
  return timed_out || contains_any(raw, {"10054", "10053", "Connection reset", "Software caused connection abort",
                                         "Disconnected", "断开", "强迫关闭"});
}

asio::awaitable<std::expected<vaska::Handle, RouteFailure>> connect_direct_route(
    const RouteTarget& target, std::shared_ptr<const vaska::Config> config, HandlerFactory new_handler) {
  const std::string& id = target.session_id;
  const std::string& host = target.host;
  const std::uint16_t port = target.port;
  const std::uint32_t secs = target.connect_timeout_secs;
  const auto budget = std::chrono::seconds(secs);
  std::optional<std::string> last_error;
  bool host_key_pending = false;

  for (int k = 0; k < kMaxDirectAttempts; ++k) {
    const int n = k + 1;
    const std::string target_text = fmt::format("{}:{}", host, port);
    emit_ssh_progress(id, "connect",
                      fmt::format("[TCP] 正在建立 Socket 连接: {} (尝试 {}/3, 超时: {}s)", target_text, n, secs));
    record_ssh_diagnostic(id, "info", "connect", "TCP/SSH direct connection attempt started",
                          boost::json::value(boost::json::object{{"attempt", n},
                                                                 {"connectTimeoutSecs", secs},
                                                                 {"maxAttempts", kMaxDirectAttempts},
                                                                 {"target", target_text}}));
    const auto start = Clock::now();
    AttemptFailure failure;
    auto connecting = connect_tcp_with_timeout(host, port, budget);
    auto tcp = co_await within(budget, std::move(connecting));
    if (!tcp) {
      failure = {"", "tcp", true};
    } else if (!*tcp && tcp->error().budget_spent) {
      failure = {"", "tcp", true};
    } else if (!*tcp) {
      failure = {tcp->error().text, "tcp", false};
    } else {
      emit_ssh_progress(id, "connect", fmt::format("[TCP] Socket 连接成功: {}", target_text));
      const auto tcp_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      record_ssh_diagnostic(id, "info", "connect", "TCP socket connected; SSH handshake starting",
                            boost::json::value(boost::json::object{{"attempt", n},
                                                                   {"target", target_text},
                                                                   {"tcpElapsedMs", tcp_ms},
                                                                   {"transport", "direct"}}));
      if (auto kept = enable_tcp_keepalive(**tcp); !kept)
        log()->warn("[ssh] Failed to enable TCP keep-alive: {}", kept.error());
      emit_ssh_progress(id, "connect", "[SSH] 正在交换协议版本并协商加密算法...");
      const auto left = budget - (Clock::now() - start);
      if (left <= Clock::duration::zero()) {
        failure = {"", "ssh_handshake", true};
      } else {
        auto ex = co_await asio::this_coro::executor;
        auto handshake = vaska::client_connect(ex, config, std::make_unique<vaska::async::TcpStream>(std::move(**tcp)),
                                               new_handler());
        auto shaken = co_await within(left, std::move(handshake));
        if (!shaken) {
          failure = {"", "ssh_handshake", true};
        } else if (!*shaken) {
          failure = {shaken->error().text(), "ssh_handshake", false};
        } else {
          record_ssh_diagnostic(id, "info", "connect", "TCP socket and SSH handshake completed",
                                boost::json::value(boost::json::object{
                                    {"attempt", n}, {"target", target_text}, {"transport", "direct"}}));
          emit_ssh_progress(id, "connect", fmt::format("[SSH] 已成功连接到 {}:{}", host, port));
          log()->info("[ssh] Connected successfully to {}:{}", host, port);
          co_return std::move(**shaken);
        }
      }
    }

    const bool tcp_phase = std::string_view(failure.phase) == "tcp";
    std::string described;
    if (failure.timed_out && tcp_phase)
      described = fmt::format("Socket 连接超时 ({}:{}) - {}s 内未建立 TCP 连接，网络不可达或防火墙阻止", host, port, secs);
    else if (failure.timed_out)
      described = fmt::format(
          "SSH 握手超时 ({}:{}) - TCP 已连接，但 {}s 内未收到有效 SSH 响应；请确认端口运行的是 SSH 服务，并检查设备 SSH "
          "Banner/协议兼容性",
          host, port, secs);
    else if (tcp_phase)
      described = describe_connect_error(failure.raw, host, port);
    else
      described = describe_handshake_error(failure.raw, host, port);
    const bool transient = is_transient_failure(failure.raw, failure.timed_out);
    const bool key_pending = names_server_key(failure.raw);
    last_error = described;
    emit_ssh_progress(id, "connect", fmt::format("[错误] {}", described));
    record_ssh_diagnostic(id, "error", "connect", "TCP/SSH direct connection attempt failed",
                          boost::json::value(boost::json::object{{"attempt", n},
                                                                 {"classifiedError", described},
                                                                 {"maxAttempts", kMaxDirectAttempts},
                                                                 {"phase", failure.phase},
                                                                 {"rawError", failure.raw},
                                                                 {"target", target_text},
                                                                 {"timedOut", failure.timed_out},
                                                                 {"willRetry", k <= 1 && transient && !key_pending}}));
    log()->warn("[ssh] Connection attempt {} failed: {}", n, described);
    if (key_pending) {
      log()->info("[ssh] Host key verification pending for session: {}", id);
      host_key_pending = true;
      break;
    }
    if (!transient || k > 1) break;
    const auto wait = kRetryStep * (k + 1);
    emit_ssh_progress(id, "connect",
                      fmt::format("[重试] {}，等待 {}ms 后重试 ({}/3)...", failure.timed_out ? "连接超时" : "瞬态错误",
                                  wait.count(), k + 2));
    asio::steady_timer pause(co_await asio::this_coro::executor, wait);
    co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
  }

  RouteFailure out{fmt::format("[连接失败] 目标: {}:{} | 错误: {}", host, port, last_error.value_or("未知错误")),
                   host_key_pending};
  log()->error("[vaska] connect error: {}", out.message);
  emit_ssh_progress(id, "connect", out.message);
  if (host_key_pending)
    log()->info("[ssh] Host key verification pending for session: {}", id);
  else
    emit_ssh_error(id, out.message);
  co_return std::unexpected(std::move(out));
}

}  // namespace marvolt::session::ssh
