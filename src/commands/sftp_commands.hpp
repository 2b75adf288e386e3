#pragma once
// The page's remote file browser commands: the nine that go to a live SSH session through
// its request queue (list, stat, mkdir, remove, rename, set permissions, read, download,
// upload), pause, resume and cancel of a running transfer, and the transfer mode switch.

#include "dispatch/command_table.hpp"
#include "models/results.hpp"
#include "session/sftp/sftp_command.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>
#include <vector>

namespace marvolt::commands {

template <class T>
using SftpOutcome = boost::asio::awaitable<std::expected<T, models::SftpApiError>>;

inline constexpr std::string_view kSftpMismatchText = "SFTP 响应类型不匹配";

SftpOutcome<std::vector<models::SftpEntry>> sftp_list_dir(std::string session_id, std::string path);
SftpOutcome<models::SftpEntry> sftp_stat(std::string session_id, std::string path);
SftpOutcome<models::FileReadResult> sftp_read_file(std::string session_id, std::string path, std::uint64_t max_bytes);
// The commands whose success carries no value: mkdir, remove, rename, set permissions and
// the two transfers (answered once the session has accepted them).
SftpOutcome<void> sftp_send_for_null(std::string session_id, session::sftp::SftpCommand command);

void register_sftp_commands(dispatch::CommandTable& table);

}  // namespace marvolt::commands
