#pragma once
// The file browser's interactive operations on a session's persistent SFTP channel: list,
// stat, make a folder, remove a file, rename, set permissions, read a file into memory.

#include "models/results.hpp"
#include "session/sftp/sftp_command.hpp"
#include "ssh_protocol/sftp/client.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::session::sftp {

// File reads keep at most this many bytes, whatever the page asks for.
inline constexpr std::uint64_t kMaxReadBytes = 16u << 20;
inline constexpr std::uint32_t kReadChunk = 65536;

// The name alone for an empty folder; folder + name when it ends in "/"; else folder/name.
std::string join_remote_path(std::string_view folder, std::string_view name);
// The last component once trailing "/" are gone; "" for "" or only slashes.
std::string remote_basename(std::string_view path);
// "file" for a long name starting with "-", "folder" for "d", nothing otherwise.
std::optional<std::string_view> kind_from_longname(std::string_view longname);
// Folders first, then by the lower-cased names as UTF-8 bytes; stable.
void sort_listing(std::vector<models::SftpEntry>& entries);

// How a failed command went: its text, and whether any of its requests reached the stream
// (a request never sent can be repeated on a fresh channel whatever it was).
struct CommandFailure {
  std::string text;
  bool sent = true;
};
using CommandOutcome = std::expected<SftpResponse, CommandFailure>;

// Runs one interactive command; a transfer command fails at once without sending anything.
boost::asio::awaitable<CommandOutcome> run_sftp_command(vaska::sftp::SftpClient& client, SftpCommand command);

}  // namespace marvolt::session::sftp
