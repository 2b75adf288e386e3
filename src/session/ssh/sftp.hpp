#pragma once
// SFTP on a live SSH session: the operations the file browser sends down the session's
// request queue, their results, and the two tasks the shell loop starts for them. The loop
// never runs SFTP itself: an interactive operation gets a task that answers when done; a
// download or upload is answered at once (accepted) and then runs in a task of its own,
// reporting through the transfer engine's progress events.
//
// The executor that runs the operations (its channels, transfer slots and persistent
// channel) belongs to the SFTP engine, which provides it at start-up.

#include "models/results.hpp"
#include "session/ssh/types.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace marvolt::session::ssh {

namespace sftp {
struct ListDir {
  std::string path;
};
struct Stat {
  std::string path;
};
struct MakeDir {
  std::string path;
};
struct RemoveFile {
  std::string path;
};
struct Rename {
  std::string from;
  std::string to;
};
struct SetPermissions {
  std::string path;
  std::uint32_t mode = 0;
};
struct Download {
  std::string op_id;
  std::string remote_path;
  std::string local_path;
};
struct Upload {
  std::string op_id;
  std::string local_path;
  std::string remote_path;
};
struct ReadFile {
  std::string path;
  std::optional<std::uint64_t> max_bytes;
};
}  // namespace sftp

using SftpCommand = std::variant<sftp::ListDir, sftp::Stat, sftp::MakeDir, sftp::RemoveFile, sftp::Rename,
                                 sftp::SetPermissions, sftp::Download, sftp::Upload, sftp::ReadFile>;

// Downloads and uploads; every other operation is interactive.
bool is_transfer(const SftpCommand& command);

// Success without data, with a listing, with one entry, with a file's content; or the
// failure text (which may begin with a bracketed code such as "[TIMEOUT]").
using SftpSuccess = std::variant<std::monostate, std::vector<models::SftpEntry>, models::SftpEntry,
                                 models::FileReadResult>;
using SftpCommandResult = std::expected<SftpSuccess, std::string>;

// What the SFTP engine provides: the executor of one operation on a session's connection,
// and the release of a session's persistent channel (called by the session's clean-up; it
// must not wait).
struct SftpEngine {
  std::function<boost::asio::awaitable<SftpCommandResult>(std::string session_id, SftpCommand command,
                                                          SharedClientHandle client)>
      execute;
  std::function<void(std::string session_id)> drop_persistent_channel;
};
void provide_sftp_engine(SftpEngine engine);

// Runs one operation through the provided executor ("[SFTP_ERROR] 尚未提供: SFTP" without one).
boost::asio::awaitable<SftpCommandResult> execute_sftp_cmd_on_session(std::string session_id, SftpCommand command,
                                                                      SharedClientHandle client);
void drop_persistent_sftp_channel(const std::string& session_id);

// The interactive task: the executor's result is the reply (dropped when nobody waits).
boost::asio::awaitable<void> sftp_request_task(std::string session_id, SftpCommand command,
                                               SharedClientHandle client,
                                               vaska::async::OneshotSender<SftpCommandResult> reply);
// The transfer task: a failure is logged "[SFTP] Transfer task error: {}"; nothing answers.
boost::asio::awaitable<void> sftp_transfer_task(std::string session_id, SftpCommand command,
                                                SharedClientHandle client);

}  // namespace marvolt::session::ssh
