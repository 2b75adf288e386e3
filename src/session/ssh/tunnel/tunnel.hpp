#pragma once
// Creating, running and stopping tunnels. `tunnel_create` registers a tunnel on a live SSH
// session and starts its task, which binds the local listener (local, dynamic, http) or
// obtains the remote forward (remote), reports "tunnel-started", "tunnel-stopped" and
// "tunnel-error" to the page, and takes the tunnel out of the registry when it ends.
//
// Listeners bind (address, port): an empty `local_host` is 127.0.0.1, a bracketed IPv6
// literal loses its brackets, a name is resolved and its addresses tried in turn. A bind
// that is not on a loopback address, and a remote forward on a non-loopback server
// address, are logged at warn: the SOCKS5 and HTTP proxies have no authentication.

#include "models/tunnel.hpp"
#include "session/ssh/tunnel/registry.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace marvolt::session::ssh::tunnel {

namespace asio = boost::asio;

// The page's commands.
std::expected<models::TunnelInfo, std::string> tunnel_create(models::TunnelConfig config);
asio::awaitable<std::expected<void, std::string>> tunnel_stop(std::string id);

// Sets the stop flag, sends the stop message, marks the tunnel stopped and takes it out
// of the registry; does not wait for the task. "隧道不存在: {id}" when not registered.
asio::awaitable<std::expected<void, std::string>> stop_tunnel(std::string id);

// Stops the tunnels of a session (only those made on `generation`, when given), one after
// the other. The session layer starts it, detached, at every end of a session.
asio::awaitable<void> stop_session_tunnels(std::string session_id, std::optional<std::uint64_t> generation);
void spawn_stop_session_tunnels(std::string session_id, std::optional<std::uint64_t> generation);

// ---- pieces of the task, for the tests ----

// The host a listener binds: 127.0.0.1 for an empty one, brackets dropped.
std::string listen_host(std::string_view local_host);
// "host:port", an IPv6 literal in brackets.
std::string host_port_text(std::string_view host, std::uint16_t port);
// 127.0.0.0/8, ::1 (also IPv4-mapped) or "localhost" in any ASCII case.
bool is_loopback_host(std::string_view host);

// Binds and listens on the first address of `host` that takes the bind; the error text of
// the last attempt otherwise.
asio::awaitable<std::expected<asio::ip::tcp::acceptor, std::string>> bind_listener(std::string host, std::uint16_t port);

// The display form of a configuration in the creation log line.
std::string config_display(const models::TunnelConfig& c);

}  // namespace marvolt::session::ssh::tunnel
