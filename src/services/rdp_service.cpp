// g++ 12 misreads the coroutine frames' own new/delete pair (GCC bug 109224).
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include "services/rdp_service.hpp"

#include "models/host.hpp"
#include "runtime/logging.hpp"
#include "runtime/utf8.hpp"
#include "services/host_service.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <cerrno>

namespace marvolt::services {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

auto log() { return logging::get("marvolt_lib::services::rdp_service"); }
// as_tuple hands the error code back as a value instead of throwing, so the preflight can branch
// on it after each co_await.
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

std::string dns_failure(std::string_view error, std::string_view target) {
  return fmt::format(
      "RDP 网络预检失败：DNS/地址解析失败：{}\n\n目标：{}\n\n建议：\n- 检查 IP/域名是否正确\n- 确认本机网络/DNS 可用（例如能访问公网）",
      error, target);
}

std::string connect_failure(std::string_view target, std::string_view detail, std::string_view host,
                            std::uint16_t port) {
  return fmt::format(
      "RDP 网络预检失败：无法建立 TCP 连接到 {}（{}）。\n\n常见原因：\n1) 服务器未开启 RDP / 未监听 3389\n2) Windows "
      "防火墙/云安全组未放行 3389\n3) 公网 NAT/端口映射未配置或映射到错误机器\n4) 公司网络/运营商屏蔽 3389\n5) "
      "IP/端口填错\n\n快速自检（本机）：\n- 终端执行：nc -vz -G 3 {} {}\n\n服务端自检（Windows）：\n- "
      "确认“远程桌面”已启用\n- PowerShell：Test-NetConnection -ComputerName 0.0.0.0 -Port 3389\n- 查看端口：netstat -ano | "
      "findstr :3389",
      target, detail, host, port);
}

}  // namespace

// Matches errno values; codes not listed give "Other". The views point at string literals, so they
// stay valid after the call.
std::string_view connect_error_kind(int error_number) {
  switch (error_number) {
    case ECONNREFUSED: return "ConnectionRefused";
    case ETIMEDOUT: return "TimedOut";
    case ECONNRESET: return "ConnectionReset";
    case ECONNABORTED: return "ConnectionAborted";
    case EHOSTUNREACH: return "HostUnreachable";
    case ENETUNREACH: return "NetworkUnreachable";
    case EADDRNOTAVAIL: return "AddrNotAvailable";
    case EADDRINUSE: return "AddrInUse";
    case EACCES:
    case EPERM: return "PermissionDenied";
    case EINVAL: return "InvalidInput";
    default: return "Other";
  }
}

// The host is taken by value so that the coroutine frame owns it across suspensions. Failures of
// resolving or connecting come back as text ready to show.
asio::awaitable<std::expected<void, std::string>> rdp_preflight(std::string host, std::uint16_t port) {
  const std::string trimmed(utf8::trim(host));
  const std::string target = fmt::format("{}:{}", trimmed, port);
  auto ex = co_await asio::this_coro::executor;
  tcp::resolver resolver(ex);
  auto [rec, results] = co_await resolver.async_resolve(trimmed, std::to_string(port), kAwait);
  if (rec) co_return std::unexpected(dns_failure(rec.message(), target));
  if (results.empty()) {
    co_return std::unexpected(
        fmt::format("RDP 网络预检失败：未解析到任何地址。\n\n目标：{}\n\n建议：检查 IP/域名是否正确。", target));
  }
  // Overwritten by each failed address, so the final message reports the last attempt only.
  std::string detail;
  for (const auto& entry : results) {
    const tcp::endpoint endpoint = entry.endpoint();
    // Socket and timer are new for each address, so no state carries over and each gets the full
    // limit: three silent addresses take about 15 s.
    tcp::socket socket(ex);
    asio::steady_timer limit(ex, kRdpPreflightConnectLimit);
    // The first operation to finish cancels the other. Because errors arrive as values, a refused
    // connect also counts as finished and ends the wait at once with index 0; index 1 means the
    // timer ran out.
    auto outcome = co_await (socket.async_connect(endpoint, kAwait) || limit.async_wait(kAwait));
    if (outcome.index() == 0) {
      const auto [ec] = std::get<0>(outcome);
      if (!ec) {
        const std::string shown = endpoint.address().is_v6()
                                      ? fmt::format("[{}]:{}", endpoint.address().to_string(), endpoint.port())
                                      : fmt::format("{}:{}", endpoint.address().to_string(), endpoint.port());
        log()->info("[RDP] Preflight TCP ok: {}", shown);
        // The overload with an error code keeps a failing close from throwing after the connect
        // has already succeeded.
        boost::system::error_code ignored;
        socket.close(ignored);
        co_return std::expected<void, std::string>{};
      }
      detail = fmt::format("{} ({})", ec.message(), connect_error_kind(ec.value()));
    } else {
      // The connect was cancelled by the timer, so ETIMEDOUT is supplied here to give the same
      // "TimedOut" kind as a timeout reported by the system.
      detail = fmt::format("connection timed out ({})", connect_error_kind(ETIMEDOUT));
    }
  }
  if (detail.empty()) detail = "unknown";
  co_return std::unexpected(connect_failure(target, detail, trimmed, port));
}

std::vector<std::string> redact_rdp_args(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  out.reserve(args.size());
  // Only the exact prefix counts: "/p:abc" is masked, "/port:3389" is kept. Order and count stay
  // the same.
  for (const auto& a : args) out.push_back(a.starts_with("/p:") ? std::string("/p:<redacted>") : a);
  return out;
}

void touch_host_last_connect(std::string_view host_id) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives a negative count; the record is then left alone.
  if (now.count() < 0) return;
  models::UpdateHostInput updates;
  // The cast drops fractions of a millisecond: 1500 µs becomes 1.
  updates.last_connect_timestamp = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  (void)update_host_record(host_id, updates);
}

}  // namespace marvolt::services
