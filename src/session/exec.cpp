#include "session/exec.hpp"

#include "session/ssh/session_registry.hpp"

#include <fmt/format.h>

namespace marvolt::session {

ExecFailure classify_exec_error(std::string text) {
  std::string_view code = kExecError;
  if (text.starts_with("AUTOMATIC_COMMANDS_DISABLED:")) {
    code = kAutomaticCommandsDisabled;
  } else if (text.find("超时") != std::string::npos) {
    code = kTimeout;
  } else if (text.find("打开 exec 通道失败") != std::string::npos) {
    code = kChannelOpenFailed;
  } else if (text.find("执行命令失败") != std::string::npos) {
    code = kExecFailed;
  }
  return ExecFailure{std::string(code), std::move(text)};
}

boost::asio::awaitable<std::expected<std::string, ExecFailure>> send_exec_cmd(std::string session_id,
                                                                              std::string command,
                                                                              std::optional<std::uint64_t> timeout_secs,
                                                                              bool automatic) {
  auto sender = get_session_sender(session_id);
  if (!sender) {
    co_return std::unexpected(ExecFailure{std::string(kSessionNotFound),
                                          fmt::format("SSH 会话不存在或已断开: {}（请重新连接）", session_id)});
  }
  auto [reply, answer] = vaska::async::oneshot<ExecOutcome>();
  SshSessionCommand request = [&]() -> SshSessionCommand {
    if (automatic) {
      return SshSessionCommand::AutomaticExec{std::move(command), timeout_secs.value_or(kAutomaticExecDefaultSecs),
                                              std::move(reply)};
    }
    if (timeout_secs) return SshSessionCommand::ExecWithTimeout{std::move(command), *timeout_secs, std::move(reply)};
    return SshSessionCommand::Exec{std::move(command), std::move(reply)};
  }();
  const bool sent = co_await sender->send(std::move(request));
  if (!sent) {
    co_return std::unexpected(
        ExecFailure{std::string(kSendFailed), fmt::format("发送 exec 命令失败: {}", kChannelClosedText)});
  }
  auto outcome = co_await answer.wait();
  sender.reset();
  if (!outcome) {
    co_return std::unexpected(
        ExecFailure{std::string(kRecvFailed), fmt::format("接收 exec 响应失败: {}", kChannelClosedText)});
  }
  if (!*outcome) co_return std::unexpected(classify_exec_error(std::move(outcome->error())));
  co_return std::move(**outcome);
}

boost::asio::awaitable<std::expected<std::string, std::string>> run_remote_command(std::string session_id,
                                                                                   std::string command,
                                                                                   std::uint64_t timeout_secs) {
  const std::optional<std::uint64_t> timeout = timeout_secs;
  auto result = co_await send_exec_cmd(std::move(session_id), std::move(command), timeout, false);
  if (!result) co_return std::unexpected(std::move(result.error().message));
  co_return std::move(*result);
}

}  // namespace marvolt::session
