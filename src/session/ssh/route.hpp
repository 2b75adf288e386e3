#pragma once
// What the connection routes (direct, proxy, jump hosts) share: the target they reach for
// one session, the handler each handshake gets, how a route failure comes back to the task,
// and the SSH handshake over an established stream under a time limit.

#include "ssh_protocol/async/stream.hpp"
#include "ssh_protocol/client.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace marvolt::session::ssh {

// A fresh handler for every handshake with the target (each retry included).
using HandlerFactory = std::function<std::unique_ptr<vaska::Handler>()>;

struct RouteTarget {
  std::string session_id;
  std::string host;
  std::uint16_t port = 22;
  std::uint32_t connect_timeout_secs = 15;
};

// A route that failed has already shown its final message as progress and, unless the
// server's key awaits the user's decision, sent it as "ssh-error"; the task cleans up.
struct RouteFailure {
  std::string message;
  bool host_key_pending = false;
};

// True when a handshake error shows that the host-key check refused the key and the
// user's decision is awaited.
bool names_server_key(std::string_view error_text);

struct HandshakeError {
  std::string text;   // the library error's display text, or "连接超时({}s)"
  std::string debug;  // its debug form for log lines
  bool timed_out = false;
};

// client_connect over `stream` within `limit`; when the limit passes the handshake is
// abandoned (its stream closed) and the error reads "连接超时({}s)".
boost::asio::awaitable<std::expected<vaska::Handle, HandshakeError>> handshake_within(
    std::unique_ptr<vaska::async::ByteStream> stream, std::shared_ptr<const vaska::Config> config,
    std::unique_ptr<vaska::Handler> handler, std::chrono::seconds limit);

// The resolved addresses tried one after another without a limit of their own, the first
// that connects used: the socket, or the last address's error text, "could not resolve to
// any address" when there is none, or the resolver's text.
boost::asio::awaitable<std::expected<boost::asio::ip::tcp::socket, std::string>> connect_any(std::string host,
                                                                                            std::uint16_t port);

}  // namespace marvolt::session::ssh
