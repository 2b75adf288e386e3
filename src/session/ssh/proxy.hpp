#pragma once
// The proxy route of an SSH session: the target's SSH port reached through an HTTP CONNECT
// proxy ("HTTP"; "HTTPS" is TLS to the proxy, certificate and name verified, with the
// CONNECT exchange inside it) or a SOCKS5 proxy (every other type), then the SSH handshake
// over the tunnel. One attempt; every wait bounded.

#include "session/ssh/route.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace marvolt::session::ssh {

struct ProxySettings {
  std::string type;  // as configured; "HTTP"/"HTTPS" in any case: CONNECT, else SOCKS5
  std::string host;
  std::uint16_t port = 0;
  std::optional<std::string> username;
  std::optional<std::string> password;
};

enum class ProxyKind { Http, Https, Socks5 };
ProxyKind proxy_kind(std::string_view type);

// TCP to the proxy (keep-alive on), TLS for HTTPS, the CONNECT request and its answer read
// up to the blank line, all within `timeout` ("连接代理服务器超时 ({}s)" when it passes).
// The stream carries the target's bytes from then on.
boost::asio::awaitable<std::expected<std::unique_ptr<vaska::async::ByteStream>, std::string>> connect_via_http_proxy(
    const ProxySettings& proxy, bool tls, std::uint32_t timeout_secs, std::string target_host,
    std::uint16_t target_port);

struct Socks5Error {
  std::string text;
  bool timed_out = false;
};
// The whole negotiation (resolution of the proxy, TCP, methods, login, connect) within
// `timeout`.
boost::asio::awaitable<std::expected<std::unique_ptr<vaska::async::TcpStream>, Socks5Error>> connect_via_socks5(
    const ProxySettings& proxy, std::uint32_t timeout_secs, std::string target_host, std::uint16_t target_port);

// The route with its progress messages (step "proxy"), the handshake bounded by the connect
// timeout; on failure the message has been shown and, unless the server key awaits the
// user, sent as "ssh-error".
boost::asio::awaitable<std::expected<vaska::Handle, RouteFailure>> connect_proxy_route(
    const RouteTarget& target, const ProxySettings& proxy, std::shared_ptr<const vaska::Config> config,
    HandlerFactory new_handler);

}  // namespace marvolt::session::ssh
