#pragma once
// The TCP side of a connection: a host resolved (address literals as they are, names by the
// system resolver on the pool for blocking work) and its addresses tried one after another
// inside one time budget, no address getting more than 3 s when there are several; and TCP
// keep-alive with fixed timings on an open socket.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace marvolt::session::ssh {

using Endpoints = std::vector<boost::asio::ip::tcp::endpoint>;
// A resolver: the addresses of host:port in the resolver's order, or its error text.
using Resolver =
    std::function<boost::asio::awaitable<std::expected<Endpoints, std::string>>(std::string host, std::uint16_t port)>;

// An IPv4 or IPv6 literal as its one address; any other text through getaddrinfo on the
// pool for blocking work ("getaddrinfo: <gai_strerror>" on failure).
boost::asio::awaitable<std::expected<Endpoints, std::string>> resolve_host(std::string host, std::uint16_t port);

// "1.2.3.4:22", "[::1]:22".
std::string endpoint_text(const boost::asio::ip::tcp::endpoint& ep);

inline constexpr std::chrono::milliseconds kPerAddressCap{3000};

struct TcpConnectError {
  std::string text;
  // The budget ran out: the last address's wait took what was left of it. A caller racing
  // the same budget with a deadline of its own counts this as its deadline.
  bool budget_spent = false;
};

// The connected socket, or the error text: "DNS 解析无可用地址: {}:{}", "连接 {}:{} 失败: {}"
// with the last address's failure ("{addr}: <system text>" or "{addr}: 连接超时（{ms}ms）"),
// or with "没有可用地址完成连接" when no attempt was made. A resolver failure comes back
// unchanged. Dropping the operation closes the socket being connected.
boost::asio::awaitable<std::expected<boost::asio::ip::tcp::socket, TcpConnectError>> connect_tcp_with_timeout(
    std::string host, std::uint16_t port, std::chrono::steady_clock::duration timeout,
    Resolver resolver = resolve_host);

// SO_KEEPALIVE on, first probe after 60 s idle, then every 15 s; the probe count stays the
// system's. The error is the system's text; the socket stays open and usable either way.
std::expected<void, std::string> enable_tcp_keepalive(boost::asio::ip::tcp::socket& socket);

}  // namespace marvolt::session::ssh
