#pragma once
// The loop that serves a running SSH terminal session: the server's output to the page as
// "session-data", the page's input, resizes and close requests to the channel, the
// post-connect command typed once, and "session-exit" when the session ends.

#include "session/ssh/jump_host.hpp"
#include "session/ssh/logger.hpp"
#include "session/ssh/session_command.hpp"
#include "session/ssh/session_registry.hpp"
#include "ssh_protocol/async/mutex.hpp"
#include "ssh_protocol/client.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace marvolt::session::ssh {

// The connection of a running session, shared with the tasks that use it.
struct ClientHandleLock {
  explicit ClientHandleLock(vaska::Handle h) : handle(std::move(h)) {}
  vaska::async::AsyncMutex lock;
  vaska::Handle handle;
};

using JumpHostConnections = std::shared_ptr<const std::vector<JumpHostConnection>>;

struct ShellLoopInputs {
  std::optional<std::string> post_connect_command;
  SshSessionReceiver requests;
  SshSessionSender self;  // the channel's end is queued as a request, so one wait serves both
  std::shared_ptr<ClientHandleLock> client;
  std::optional<vaska::Channel> channel;
  std::string id;
  SessionLogger* logger = nullptr;
  SizeCell size;
  JumpHostConnections jump_hosts;
};

// Returns once the channel or the connection ended, or the page closed the session.
boost::asio::awaitable<void> run_shell_loop(ShellLoopInputs inputs);

}  // namespace marvolt::session::ssh
