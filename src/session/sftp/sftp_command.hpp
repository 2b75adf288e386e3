#pragma once
// What the file browser asks of a live SSH session, and what the session answers.
//
// An SftpCommand travels down the session's request queue as SshSessionCommand::Sftp with a
// one-shot reply. Interactive commands are answered when done; the two transfers (Download,
// Upload) are answered with Done as soon as the session accepts them, and report how they
// went through `sftp-progress` events only.

#include "models/results.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace marvolt::session::sftp {

struct ListDir {
  std::string path;
};
struct Stat {
  std::string path;
};
struct Mkdir {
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
  std::uint32_t permissions = 0;
};
struct Download {
  std::string remote_path;
  std::string local_path;
  std::string op_id;
};
struct Upload {
  std::string local_path;
  std::string remote_path;
  std::string op_id;
};
// Files moved one after another on one transfer channel, the next file's first requests
// sent while the one before it ends (see SentAhead). Each file keeps its own operation:
// its events, pause and cancel, as if started alone; the batch is answered with Done once
// accepted.
struct TransferBatch {
  std::vector<std::variant<Download, Upload>> files;
};
struct ReadFile {
  std::string path;
  std::uint64_t max_bytes = 0;
};

using SftpCommand =
    std::variant<ListDir, Stat, Mkdir, RemoveFile, Rename, SetPermissions, Download, Upload, ReadFile, TransferBatch>;

inline bool is_transfer(const SftpCommand& c) {
  return std::holds_alternative<Download>(c) || std::holds_alternative<Upload>(c) ||
         std::holds_alternative<TransferBatch>(c);
}

struct Done {};
struct Entries {
  std::vector<models::SftpEntry> entries;
};
struct Entry {
  models::SftpEntry entry;
};
struct FileData {
  std::vector<std::uint8_t> bytes;
  bool truncated = false;
};

using SftpResponse = std::variant<Done, Entries, Entry, FileData>;

// The answer of the session side: a response, or an error text that begins with a bracketed
// code ("[REMOTE_ERROR] …", see error_model.hpp).
using SftpResult = std::expected<SftpResponse, std::string>;

}  // namespace marvolt::session::sftp
