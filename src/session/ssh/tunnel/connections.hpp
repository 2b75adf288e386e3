#pragma once
// The work on one accepted client of a listening tunnel (local forward, SOCKS5, HTTP
// proxy), and the relay of one connection that the server forwards back for a remote
// tunnel. Each runs as a task of its own, detached from the tunnel's task.

#include "session/ssh/tunnel/registry.hpp"
#include "session/ssh/tunnel/session_link.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <string>

namespace marvolt::session::ssh::tunnel {

inline constexpr std::string_view kTunnelLog = "marvolt_lib::session::ssh::tunnel";
inline constexpr std::string_view kClientLog = "marvolt_lib::session::ssh::client";

// The entry's session if it is still the live one (same identifier and generation).
std::shared_ptr<TunnelSession> live_session_of(const TunnelEntry& entry);
// Where a new client of the entry is served: beside its session's connection, else (no such
// session, or it names no executor) on the shared pool.
asio::any_io_executor client_executor(const TunnelEntry& entry);

// Each takes the accepted socket and the entry whose `connections` the accept loop has
// already raised for it; the handler lowers it when it ends, and logs its failure.
asio::awaitable<void> handle_local_forward_connection(std::shared_ptr<TunnelEntry> entry, asio::ip::tcp::socket socket);
asio::awaitable<void> handle_socks5_connection(std::shared_ptr<TunnelEntry> entry, asio::ip::tcp::socket socket);
asio::awaitable<void> handle_http_proxy_connection(std::shared_ptr<TunnelEntry> entry, asio::ip::tcp::socket socket);

// A forwarded-tcpip channel of a remote tunnel: connect to the local target (an empty host
// is 127.0.0.1; at most the local-connect limit) and relay until both sides have ended.
// Reports only to the log; leaves the tunnel's counters alone.
asio::awaitable<void> run_remote_forward_relay(std::string local_host, std::uint16_t local_port, std::string session_id,
                                               std::unique_ptr<TunnelChannelStream> channel);

}  // namespace marvolt::session::ssh::tunnel
