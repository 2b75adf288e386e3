#pragma once
// Remote commands on a live SSH session: the request goes down the session's queue as one
// of the exec variants, the session runs it on a new channel of its connection under a
// deadline (nothing is typed into the terminal) and answers once with the output or an
// error text.

#include "models/results.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace marvolt::session {

// The failure codes of the exec requests.
inline constexpr std::string_view kSessionNotFound = "SESSION_NOT_FOUND";
inline constexpr std::string_view kSendFailed = "SEND_FAILED";
inline constexpr std::string_view kRecvFailed = "RECV_FAILED";
inline constexpr std::string_view kAutomaticCommandsDisabled = "AUTOMATIC_COMMANDS_DISABLED";
inline constexpr std::string_view kTimeout = "TIMEOUT";
inline constexpr std::string_view kChannelOpenFailed = "CHANNEL_OPEN_FAILED";
inline constexpr std::string_view kExecFailed = "EXEC_FAILED";
inline constexpr std::string_view kExecError = "EXEC_ERROR";

// The default deadline the sender puts into an automatic request without a time-out.
inline constexpr std::uint64_t kAutomaticExecDefaultSecs = 10;

// A failure: its code and its message (the text the session answered, unchanged).
using ExecFailure = models::ExecResultPayload;

// The code of an exec error text, first rule that matches: the prefix
// "AUTOMATIC_COMMANDS_DISABLED:", then "超时", "打开 exec 通道失败", "执行命令失败" contained;
// else EXEC_ERROR. Byte-wise and case-sensitive.
ExecFailure classify_exec_error(std::string text);

// Output text, or the failure. `automatic` sends AutomaticExec (10 s unless a time-out is
// given); otherwise a time-out sends ExecWithTimeout and none the plain Exec. Waits for room
// in the queue; no deadline of its own (the session's bounds the wait).
//   - no session: SESSION_NOT_FOUND "SSH 会话不存在或已断开: {id}（请重新连接）"
//   - queue closed: SEND_FAILED "发送 exec 命令失败: channel closed"
//   - reply dropped: RECV_FAILED "接收 exec 响应失败: channel closed"
boost::asio::awaitable<std::expected<std::string, ExecFailure>> send_exec_cmd(std::string session_id,
                                                                              std::string command,
                                                                              std::optional<std::uint64_t> timeout_secs,
                                                                              bool automatic);

// For the features that run their own commands (Docker, the remote tools): always an
// ExecWithTimeout, never refused as automatic; a failure is its message alone.
boost::asio::awaitable<std::expected<std::string, std::string>> run_remote_command(std::string session_id,
                                                                                   std::string command,
                                                                                   std::uint64_t timeout_secs);

}  // namespace marvolt::session
