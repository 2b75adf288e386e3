#include "session/ssh/sftp.hpp"

#include "runtime/logging.hpp"
#include "session/ssh/session.hpp"
#include "ssh_protocol/async/coroutine_warnings.hpp"

#include <mutex>

namespace marvolt::session::ssh {

namespace {

struct Slot {
  std::mutex mutex;
  std::shared_ptr<const SftpEngine> engine = std::make_shared<const SftpEngine>();
};
Slot& slot() {
  static Slot* s = new Slot();
  return *s;
}
std::shared_ptr<const SftpEngine> engine() {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  return s.engine;
}

}  // namespace

bool is_transfer(const SftpCommand& command) {
  return std::holds_alternative<sftp::Download>(command) || std::holds_alternative<sftp::Upload>(command);
}

void provide_sftp_engine(SftpEngine e) {
  auto next = std::make_shared<const SftpEngine>(std::move(e));
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  s.engine = std::move(next);
}

boost::asio::awaitable<SftpCommandResult> execute_sftp_cmd_on_session(std::string session_id, SftpCommand command,
                                                                      SharedClientHandle client) {
  const auto e = engine();
  if (!e->execute) co_return std::unexpected(std::string("[SFTP_ERROR] 尚未提供: SFTP"));
  co_return co_await e->execute(std::move(session_id), std::move(command), std::move(client));
}

void drop_persistent_sftp_channel(const std::string& session_id) {
  if (const auto e = engine(); e->drop_persistent_channel) e->drop_persistent_channel(session_id);
}

boost::asio::awaitable<void> sftp_request_task(std::string session_id, SftpCommand command,
                                               SharedClientHandle client,
                                               vaska::async::OneshotSender<SftpCommandResult> reply) {
  auto result = co_await execute_sftp_cmd_on_session(std::move(session_id), std::move(command), std::move(client));
  (void)reply.send(std::move(result));
}

boost::asio::awaitable<void> sftp_transfer_task(std::string session_id, SftpCommand command,
                                                SharedClientHandle client) {
  auto result = co_await execute_sftp_cmd_on_session(std::move(session_id), std::move(command), std::move(client));
  if (!result) logging::get(kSessionLogTarget)->error("[SFTP] Transfer task error: {}", result.error());
}

}  // namespace marvolt::session::ssh
