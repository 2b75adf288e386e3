#pragma once
// The session commands that act on a live session by identifier, whatever its kind: kill,
// resize, text and binary input, the encoding switch of an SSH session, SSH clones, and the
// SSH connection test. Each looks the kind up in the session-kind index and hands over to
// the registry of that kind (session/operations.hpp); input, clones and switches reach an
// SSH session through its request queue.
//
// The failure texts are the page's. A failure leaves every registry and queue as it was.

#include "models/results.hpp"
#include "session/operations.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace marvolt::session {

inline constexpr std::chrono::milliseconds kEncodingAnswerWait{5000};

// Writes "[session] session_kill called: id=…, debug_source=…, debug_seq=…" to standard
// error, removes the identifier from the kind index (whatever happens next), then closes the
// session by its kind: "会话不存在" when it had none, else the close's own result.
std::expected<void, std::string> session_kill(const std::string& id, const std::optional<std::string>& debug_source,
                                              std::optional<std::uint64_t> debug_seq);

// Routes by kind (the index is not changed); a serial port succeeds without effect.
std::expected<void, std::string> session_resize(const std::string& id, std::uint16_t cols, std::uint16_t rows);

// Hands the input to the session's writer and answers once it is handed over. An SSH
// session's queue is waited on when full (no time limit, nothing dropped, merged or split);
// the other kinds' writers never wait. "会话不存在", or for SSH "发送失败: channel closed".
boost::asio::awaitable<std::expected<void, std::string>> session_write(std::string id, std::string data);
boost::asio::awaitable<std::expected<void, std::string>> session_write_binary(std::string id, Bytes data);

// Switches a live SSH session's terminal encoding; answers the canonical name in force.
// Waits for room in the queue without limit, then at most `answer_wait` for the loop to take
// the request: a request the loop has not taken by then is withdrawn and never applied
// ("切换终端编码超时"); once the loop holds it, its answer is awaited.
boost::asio::awaitable<std::expected<std::string, std::string>> session_set_encoding(
    std::string id, std::string encoding, std::chrono::milliseconds answer_wait = kEncodingAnswerWait);

// The arguments of `session_clone_ssh`, in the page's order.
struct SessionCloneArgs {
  std::string source_session_id;
  std::string new_id;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  std::optional<std::string> remote_shell;
  std::optional<std::string> clone_initial_cwd;
  std::optional<std::string> session_log_mode;
  std::optional<std::string> session_log_dir;
  std::optional<bool> session_log_auto_filename;
  std::optional<std::string> local_cmd_post_connect;
  std::optional<std::string> local_cmd_pre_disconnect;
  std::optional<bool> x11_forward_enabled;
  std::optional<bool> x11_forward_trusted;
  std::optional<std::string> encoding;
  std::optional<std::string> host_label;
  std::optional<std::string> username;
};

// A second shell on the connection of a live SSH session under a new identifier. The two
// identifiers are trimmed; on the source's success reply the trimmed new identifier (the one
// its SESSIONS entry has) is recorded as an SSH session. No time limit on the queue or the
// reply.
boost::asio::awaitable<std::expected<void, std::string>> session_clone_ssh(SessionCloneArgs args);

// The connection test of the host form.
boost::asio::awaitable<std::expected<models::OkLogsResult, std::string>> ssh_test_connection(SshTestParams params);

}  // namespace marvolt::session
