/*
 * Carries one command to a session and polls a one-shot for the answer. The session's sender is
 * looked up, the command is queued together with the reply's sending end, and a timer loop then
 * watches the receiving end. Each stage that can fail ends the call with its own code, and an
 * error text from the session is converted last. The limits are shared by all calls and guarded by
 * a mutex; a call reads them once, before it queues the command.
 */
#include "session/sftp/routing.hpp"

#include "session/sftp/error_model.hpp"
#include "session/ssh/session_registry.hpp"

#include "runtime/logging.hpp"
#include "ssh_protocol/async/coroutine_warnings.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <mutex>

namespace marvolt::session::sftp {

namespace {

std::mutex waits_mutex;
ReplyWaits waits;

auto log() { return logging::get(kRoutingLogTarget); }

struct Wait {
  std::chrono::milliseconds limit;
  // Kept apart from `limit`: with a limit shortened to 300 ms, a listing's timeout still says 60.
  int seconds;  // as the message names it
};

Wait wait_for(const SftpCommand& c) {
  const auto w = reply_waits();
  if (std::holds_alternative<ListDir>(c)) return {w.list, 60};
  if (std::holds_alternative<ReadFile>(c)) return {w.read, 120};
  return {w.other, 30};
}

}  // namespace

void set_reply_waits(ReplyWaits w) {
  std::lock_guard lock(waits_mutex);
  waits = w;
}

ReplyWaits reply_waits() {
  std::lock_guard lock(waits_mutex);
  return waits;
}

boost::asio::awaitable<std::expected<SftpResponse, models::SftpApiError>> send_sftp_cmd(std::string session_id,
                                                                                       SftpCommand command) {
  using R = std::expected<SftpResponse, models::SftpApiError>;
  log()->debug("[sftp] send_sftp_cmd: session_id={}", session_id);
  auto sender = get_session_sender(session_id);
  if (!sender) {
    log()->error("[sftp] send_sftp_cmd: session not found: {}", session_id);
    co_return R(std::unexpected(models::SftpApiError{
        "SESSION_NOT_FOUND", fmt::format("SSH 会话不存在或已断开: {}（请重新连接）", session_id)}));
  }
  // Must come before the command is moved into the request below.
  const Wait wait = wait_for(command);
  auto [reply, answer] = vaska::async::oneshot<SftpResult>();
  SshSessionCommand request = SshSessionCommand::Sftp{std::move(command), std::move(reply)};
  const bool sent = co_await sender->send(std::move(request));
  // The sender is not needed while waiting, so this call does not hold it for the length of the
  // reply's limit.
  sender.reset();
  if (!sent) {
    log()->error("[sftp] send_sftp_cmd: send failed: {}", kChannelClosedText);
    co_return R(std::unexpected(
        models::SftpApiError{"SEND_FAILED", fmt::format("发送 SFTP 命令失败: {}", kChannelClosedText)}));
  }
  log()->debug("[sftp] send_sftp_cmd: waiting for response...");
  // The reply is looked at every few milliseconds until it comes, its sender is dropped or
  // the time is up.
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  const auto deadline = std::chrono::steady_clock::now() + wait.limit;
  std::optional<SftpResult> got;
  // The pauses run 1, 2, 4, 8, 16, 20, 20 ms and so on: quick answers are seen quickly, and slow
  // ones cost few wake-ups.
  for (auto pause = std::chrono::milliseconds(1);; pause = std::min(pause * 2, std::chrono::milliseconds(20))) {
    // Looked at before the clock, so a reply that is there when the deadline passes still counts.
    got = answer.try_take();
    if (got || answer.is_terminated()) break;
    // The command was queued before the wait began, so a timeout does not show that the session
    // left it undone.
    if (std::chrono::steady_clock::now() >= deadline) {
      co_return R(std::unexpected(models::SftpApiError{
          "TIMEOUT", fmt::format("SFTP 操作超时（{}秒），请检查网络连接或目标是否支持 SFTP", wait.seconds)}));
    }
    timer.expires_after(pause);
    // as_tuple hands back the timer's error as a value instead of throwing it; it can be ignored
    // because the loop checks everything again.
    auto waited = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    (void)waited;
  }
  // Two layers: an empty `got` means the reply's sender was dropped, while a filled one may still
  // hold the session's error text, handled next.
  if (!got) {
    co_return R(std::unexpected(
        models::SftpApiError{"RECV_FAILED", fmt::format("接收 SFTP 响应失败: {}", kChannelClosedText)}));
  }
  if (!*got) co_return R(std::unexpected(sftp_error_from_message(std::move(got->error()))));
  co_return R(std::move(**got));
}

}  // namespace marvolt::session::sftp
