#pragma once
// The direct route of an SSH session: up to three attempts of TCP connection, keep-alive and
// SSH handshake, each under one budget of the connect timeout; a timeout or a connection the
// peer reset, aborted or closed is tried again after 400 ms, then 800 ms. Every step is
// reported under the step "connect".

#include "session/ssh/route.hpp"
#include "session/ssh/tcp_connect.hpp"

#include <chrono>
#include <string>
#include <string_view>

namespace marvolt::session::ssh {

inline constexpr int kMaxDirectAttempts = 3;

// The message of a failed handshake: the server closed it before the login, or what
// describe_connect_error makes of the text.
std::string describe_handshake_error(std::string_view raw, std::string_view host, std::uint16_t port);

// Whether a failed attempt is tried again (attempts 1 and 2 only).
bool is_transient_failure(std::string_view raw, bool timed_out);

inline constexpr std::chrono::milliseconds kRetryStep{400};

boost::asio::awaitable<std::expected<vaska::Handle, RouteFailure>> connect_direct_route(
    const RouteTarget& target, std::shared_ptr<const vaska::Config> config, HandlerFactory new_handler);

}  // namespace marvolt::session::ssh
