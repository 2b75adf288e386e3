/*
 * Gets from a host name and port to a connected socket. The resolver supplies a list of endpoints,
 * connect_tcp_with_timeout walks it in order, and connect_one makes each attempt under a time cap
 * worked out from what is left of the budget. Failures travel as text in std::expected, and only
 * the last address's failure reaches the caller. Keep-alive is a separate step for the caller, on
 * a socket that is already open.
 */
#include "session/ssh/tcp_connect.hpp"

#include "runtime/blocking.hpp"
#include "runtime/logging.hpp"
#include "session/ssh/deadline.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace marvolt::session::ssh {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {
std::shared_ptr<spdlog::logger> log() { return logging::get("marvolt_lib::session::ssh::session"); }

// Cuts off fractions: 999.9 ms is reported as 999.
long long whole_ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}
}  // namespace

std::string endpoint_text(const tcp::endpoint& ep) {
  if (ep.address().is_v6()) return fmt::format("[{}]:{}", ep.address().to_string(), ep.port());
  return fmt::format("{}:{}", ep.address().to_string(), ep.port());
}

asio::awaitable<std::expected<Endpoints, std::string>> resolve_host(std::string host, std::uint16_t port) {
  boost::system::error_code ec;
  // A literal is answered right here, without a trip to the blocking pool.
  auto literal = asio::ip::make_address(host, ec);
  if (!ec) co_return Endpoints{tcp::endpoint(literal, port)};
  // getaddrinfo blocks its thread, so this runs on the pool. It captures copies and needs nothing
  // from the coroutine's frame.
  auto lookup = [host, port]() -> std::expected<Endpoints, std::string> {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type and protocol, getaddrinfo may list the same address once per type, and
    // each would be tried again.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
      // For EAI_SYSTEM the reason is in errno, which has to be read before another call changes
      // it.
      const char* why = rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc);
      return std::unexpected(fmt::format("getaddrinfo: {}", why));
    }
    Endpoints out;
    for (addrinfo* a = list; a; a = a->ai_next) {
      if (a->ai_family == AF_INET)
        out.emplace_back(asio::ip::make_address_v4(
                             ntohl(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr)),
                         port);
      else if (a->ai_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
        asio::ip::address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), in6->sin6_addr.s6_addr, bytes.size());
        // The bytes stay in network order here. The scope id is kept because a link-local address
        // (fe80::) cannot be connected without its interface.
        out.emplace_back(asio::ip::address_v6(bytes, in6->sin6_scope_id), port);
      }
    }
    ::freeaddrinfo(list);
    return out;
  };
  auto looked_up = co_await runtime::run_blocking(std::move(lookup));
  if (!looked_up) co_return std::unexpected(fmt::format("getaddrinfo: {}", looked_up.error()));
  co_return std::move(*looked_up);
}

namespace {
// One address within `cap`: the socket, or the recorded failure text.
asio::awaitable<std::expected<tcp::socket, std::string>> connect_one(tcp::endpoint ep,
                                                                     std::chrono::steady_clock::duration cap) {
  auto ex = co_await asio::this_coro::executor;
  tcp::socket socket(ex);
  // Nothing starts yet: the awaitable runs once awaited, so the cap covers the whole attempt.
  // as_tuple makes a connect error a value instead of an exception.
  auto attempt = socket.async_connect(ep, asio::as_tuple(asio::use_awaitable));
  auto done = co_await within(cap, std::move(attempt));
  if (!done) co_return std::unexpected(fmt::format("{}: 连接超时（{}ms）", endpoint_text(ep), whole_ms(cap)));
  if (auto [ec] = *done; ec) co_return std::unexpected(fmt::format("{}: {}", endpoint_text(ep), ec.message()));
  co_return std::move(socket);
}
}  // namespace

asio::awaitable<std::expected<tcp::socket, TcpConnectError>> connect_tcp_with_timeout(
    std::string host, std::uint16_t port, std::chrono::steady_clock::duration timeout, Resolver resolver) {
  auto addresses = co_await resolver(host, port);
  if (!addresses) co_return std::unexpected(TcpConnectError{addresses.error()});
  if (addresses->empty()) co_return std::unexpected(TcpConnectError{fmt::format("DNS 解析无可用地址: {}:{}", host, port)});
  // The clock starts after the lookup, so time spent resolving does not count against `timeout`.
  const auto start = std::chrono::steady_clock::now();
  std::string last_error;
  bool spent = false;
  const std::size_t n = addresses->size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto remaining = timeout - (std::chrono::steady_clock::now() - start);
    if (remaining <= std::chrono::steady_clock::duration::zero()) {
      spent = true;
      break;
    }
    // A lone address may use all that remains. With two silent addresses and 10 s, each gets 3 s
    // and the call fails after about 6 s with budget left over.
    const std::chrono::steady_clock::duration cap =
        n >= 2 && remaining > kPerAddressCap ? std::chrono::steady_clock::duration(kPerAddressCap) : remaining;
    const auto& ep = (*addresses)[i];
    log()->debug("[ssh] TCP address attempt {}/{}: {} (timeout={}ms)", i + 1, n, endpoint_text(ep), whole_ms(cap));
    const auto attempt_start = std::chrono::steady_clock::now();
    auto socket = co_await connect_one(ep, cap);
    if (socket) co_return std::move(*socket);
    last_error = std::move(socket.error());
    // True only if the budget, not the per-address cap, set the limit and the attempt used it up.
    // With 4 s and two silent addresses, the second has cap = remaining = 1 s and waits it out:
    // spent. A quick refusal leaves it false.
    spent = cap == remaining && std::chrono::steady_clock::now() - attempt_start >= cap;
  }
  if (timeout <= std::chrono::steady_clock::duration::zero()) spent = true;
  // Each failed attempt leaves a non-empty text, so an empty `last_error` means none was made.
  co_return std::unexpected(TcpConnectError{
      fmt::format("连接 {}:{} 失败: {}", host, port, last_error.empty() ? "没有可用地址完成连接" : last_error), spent});
}

std::expected<void, std::string> enable_tcp_keepalive(tcp::socket& socket) {
  const int fd = socket.native_handle();
  const int on = 1, idle = 60, interval = 15;
  // The chain stops at the first failing call, so errno belongs to that one; options set before it
  // stay set.
  if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0)
    return std::unexpected(std::string(std::strerror(errno)));
  log()->debug("[tcp-keepalive] TCP Keep-Alive enabled (time=60s, interval=15s)");
  return {};
}

}  // namespace marvolt::session::ssh
