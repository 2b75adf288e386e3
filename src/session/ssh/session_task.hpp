#pragma once
// The SSH session task: one connect request turned into a logged-in session with its
// terminal channel, carried until it ends. The stages run in order (plan, one route, login,
// channel, ready, the shell loop, the end); every step reaches the page as "ssh-progress"
// and the session's capture, a failure that ends the task as one "ssh-error" (none while a
// server key awaits the user, none for a refused login), and every way out ends in
// `cleanup_session_if_current` with the task's generation.

#include "session/ssh/connect_request.hpp"
#include "session/ssh/session.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>

namespace marvolt::session::ssh {

// The connect request of a hand-off: the start's normalised settings, the route flags.
SshConnectRequest connect_request_of(const SshSessionHandOff& hand_off);

// The connection task of one session: it ends in the shell loop, whose request queue it
// takes over unread, then in the clean-up of its generation.
boost::asio::awaitable<void> run_ssh_session(SshSessionHandOff hand_off);

// The connection task and the local-command runner the start uses unless a test puts its own.
ConnectionOps default_connection_ops();

// Registers the SSH session start and the connection test with the session commands.
void provide_ssh_connection_operations();

}  // namespace marvolt::session::ssh
