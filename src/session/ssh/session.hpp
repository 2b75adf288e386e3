#pragma once
// The SSH session task: one connect request turned into a logged-in session with its
// terminal channel, carried until it ends. The stages run in order (plan, one route, login,
// channel, ready, the shell loop, the end); every step reaches the page as "ssh-progress"
// and the session's capture, a failure that ends the task as one "ssh-error" (none while a
// server key awaits the user, none for a refused login), and every way out ends in
// `cleanup_session_if_current` with the task's generation.

#include "session/ssh/connect_request.hpp"
#include "session/ssh/session_command.hpp"
#include "session/ssh/session_registry.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>

namespace marvolt::session::ssh {

struct SessionTaskInputs {
  SshConnectRequest request;
  std::uint64_t generation = 0;
  SshSessionReceiver requests;  // unread until the shell loop takes it
  SshSessionSender self;        // lets the channel's end reach the loop as a request
  SizeCell size;
};

boost::asio::awaitable<void> run_ssh_session(SessionTaskInputs inputs);

// The X11 cookie: 16 random bytes laid out as a version-4 UUID, as 32 lower-case hex digits.
std::string new_x11_cookie();

// "all" 2, "printable" 1, anything else (or nothing) 0; compared in lower case.
int session_log_mode_number(const std::optional<std::string>& mode);

}  // namespace marvolt::session::ssh
