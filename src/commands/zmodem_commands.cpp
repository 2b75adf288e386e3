/*
 * Turns the ZMODEM commands into requests on a session's queue and registers them in the command
 * table. The three transfer commands share one path: find the sender by session id, try to queue
 * the request, and report a refusal as text. Success therefore means queued, not transferred. The
 * debug switch bypasses sessions and sets a global flag.
 */
#include "commands/zmodem_commands.hpp"

#include "runtime/logging.hpp"
#include "session/ssh/session_command.hpp"
#include "session/ssh/session_registry.hpp"
#include "zmodem/trace.hpp"

#include <fmt/format.h>

namespace marvolt::commands {
namespace {

auto log() { return logging::get("marvolt_lib::commands::zmodem"); }

// Takes the request by value so that file lists and folder names are moved into the queue rather
// than copied.
std::expected<void, std::string> queue_request(const std::string& id, session::SshSessionCommand::Request request) {
  auto sender = session::get_session_sender(id);
  if (!sender) return std::unexpected(std::string("会话不存在"));
  const auto sent = sender->try_send(session::SshSessionCommand{std::move(request)});
  // Anything but Sent is final for this call: nothing here retries, so the caller must issue the
  // command again.
  if (sent != vaska::async::TrySend::Sent) {
    return std::unexpected(fmt::format("发送失败: {}", session::try_send_failure_text(sent)));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> ssh_zmodem_send(const std::string& id, std::vector<models::ZmodemFileInfo> files) {
  return queue_request(id, session::SshSessionCommand::ZmodemSend{std::move(files)});
}

std::expected<void, std::string> ssh_zmodem_receive(const std::string& id, std::string dir) {
  return queue_request(id, session::SshSessionCommand::ZmodemReceive{std::move(dir)});
}

std::expected<void, std::string> ssh_zmodem_cancel(const std::string& id) {
  log()->debug("[zmodem] ssh_zmodem_cancel called, id={}", id);
  return queue_request(id, session::SshSessionCommand::ZmodemCancel{});
}

// Relaxed order is enough for a lone on/off flag, but it publishes no other data to threads that
// read it.
void ssh_zmodem_debug(bool enabled) { zmodem::ZMODEM_DEBUG.store(enabled, std::memory_order_relaxed); }

void register_zmodem_commands(dispatch::CommandTable& table) {
  using dispatch::arg;
  // The arg entries follow the lambda's parameter order, and their names are the JSON keys callers
  // must send.
  table.sync(
      "ssh_zmodem_send",
      [](std::string id, std::vector<models::ZmodemFileInfo> files) { return ssh_zmodem_send(id, std::move(files)); },
      arg<std::string>("id"), arg<std::vector<models::ZmodemFileInfo>>("files"));
  table.sync(
      "ssh_zmodem_receive", [](std::string id, std::string dir) { return ssh_zmodem_receive(id, std::move(dir)); },
      arg<std::string>("id"), arg<std::string>("dir"));
  table.sync("ssh_zmodem_cancel", [](std::string id) { return ssh_zmodem_cancel(id); }, arg<std::string>("id"));
  table.sync("ssh_zmodem_debug", [](bool enabled) { ssh_zmodem_debug(enabled); }, arg<bool>("enabled"));
}

}  // namespace marvolt::commands
