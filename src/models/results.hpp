#pragma once
// Small result and error records of commands.

#include "models/json.hpp"
#include "models/record.hpp"

#include <cstdint>
#include <optional>
#include <map>
#include <string>
#include <vector>

namespace marvolt::models {

// The error value of a failed `ssh_exec_command`; `code` is one of "AUTOMATIC_COMMANDS_DISABLED",
// "TIMEOUT", "CHANNEL_OPEN_FAILED", "EXEC_FAILED", "EXEC_ERROR".
struct ExecResultPayload {
  std::string code;
  std::string message;
  friend bool operator==(const ExecResultPayload&, const ExecResultPayload&) = default;
};

// The result of `ssh_test_connection`.
struct OkLogsResult {
  bool ok = false;
  std::vector<std::string> logs;
  friend bool operator==(const OkLogsResult&, const OkLogsResult&) = default;
};

// The result of `get_process_args`, and what a second launch hands to the running one.
struct SingleInstanceLaunch {
  std::vector<std::string> argv;
  std::string cwd;
  // What the launching process read for its secret options (variable name -> value, path ->
  // text); the page uses these instead of reading this process's own.
  std::map<std::string, std::string> env;
  std::map<std::string, std::string> files;
  // A later launch's number: the page answers it (single_instance_answer), and its launcher
  // waits for that answer. Absent for the program's own launch.
  std::optional<std::uint64_t> launchId;
  friend bool operator==(const SingleInstanceLaunch&, const SingleInstanceLaunch&) = default;
};

// The error value of the archive and local-file commands.
struct ArchiveCommandError {
  std::string code;
  std::string message;
  friend bool operator==(const ArchiveCommandError&, const ArchiveCommandError&) = default;
};

// `skipped_*`: entries an extraction left out because they lie outside the archive's root
// folder (their number and the first few paths); `changed_*`: files a compression found
// changing while it read them (stored as read).
struct ArchiveResult {
  std::optional<std::string> output_path;
  std::optional<std::string> root_folder;
  std::uint64_t skipped_count = 0;
  std::vector<std::string> skipped_paths;
  std::uint64_t changed_count = 0;
  std::vector<std::string> changed_paths;
  friend bool operator==(const ArchiveResult&, const ArchiveResult&) = default;
};

// One remote directory entry; `kind` is "folder", "file" or "other".
struct SftpEntry {
  std::string name;
  std::string path;
  std::string kind;
  std::optional<std::uint64_t> size;
  std::optional<std::uint64_t> mtime;
  std::optional<std::uint32_t> permissions;
  bool encoding_lossy = false;
  friend bool operator==(const SftpEntry&, const SftpEntry&) = default;
};

// A file read into memory: standard Base64 without line breaks.
struct FileReadResult {
  std::string data_base64;
  bool truncated = false;
  friend bool operator==(const FileReadResult&, const FileReadResult&) = default;
};

// The error value of the file-browser commands: `code` is one of "TIMEOUT", "CHANNEL_CLOSED",
// "IO_ERROR", "PROTOCOL_ERROR", "NOT_FOUND", "PERMISSION_DENIED", "REMOTE_ERROR",
// "SEND_FAILED", "RECV_FAILED", "SESSION_NOT_FOUND", "CANCELLED" or "SFTP_ERROR".
struct SftpApiError {
  std::string code;
  std::string message;
  friend bool operator==(const SftpApiError&, const SftpApiError&) = default;
};

// The payload of `sftp-progress`: one transfer's state; `stage` is "progress", "paused",
// "done", "error" or "cancelled", `direction` "upload" or "download". `warning` is what a
// transfer that went through still has to tell (a bracketed code, then the text), else null.
// One file of `sftp_download_batch` / `sftp_upload_batch`.
struct SftpBatchFile {
  std::string local_path;
  std::string remote_path;
  std::string op_id;
  friend bool operator==(const SftpBatchFile&, const SftpBatchFile&) = default;
};
struct SftpProgressEvent {
  std::string session_id;
  std::string op_id;
  std::string direction;
  std::uint64_t transferred = 0;
  std::optional<std::uint64_t> total;
  std::string local_path;
  std::string remote_path;
  std::string stage;
  std::optional<std::string> error;
  std::optional<std::string> warning;
  friend bool operator==(const SftpProgressEvent&, const SftpProgressEvent&) = default;
};

MARVOLT_RECORD_FIELDS(ExecResultPayload, field("code", &R::code), field("message", &R::message))
MARVOLT_RECORD_FIELDS(OkLogsResult, field("ok", &R::ok), field("logs", &R::logs))
MARVOLT_RECORD_FIELDS(SingleInstanceLaunch, field("argv", &R::argv), field("cwd", &R::cwd), field("env", &R::env),
                      field("files", &R::files), field("launchId", &R::launchId))
MARVOLT_RECORD_FIELDS(ArchiveCommandError, field("code", &R::code), field("message", &R::message))
MARVOLT_RECORD_FIELDS(ArchiveResult, field("output_path", &R::output_path), field("root_folder", &R::root_folder),
                      field("skipped_count", &R::skipped_count).def(0), field("skipped_paths", &R::skipped_paths).def({}),
                      field("changed_count", &R::changed_count).def(0), field("changed_paths", &R::changed_paths).def({}))
MARVOLT_RECORD_FIELDS(SftpEntry, field("name", &R::name), field("path", &R::path), field("kind", &R::kind),
                      field("size", &R::size), field("mtime", &R::mtime), field("permissions", &R::permissions),
                      field("encodingLossy", &R::encoding_lossy))
MARVOLT_RECORD_FIELDS(FileReadResult, field("dataBase64", &R::data_base64), field("truncated", &R::truncated))
MARVOLT_RECORD_FIELDS(SftpApiError, field("code", &R::code), field("message", &R::message))
MARVOLT_RECORD_FIELDS(SftpBatchFile, field("localPath", &R::local_path), field("remotePath", &R::remote_path),
                      field("opId", &R::op_id))
MARVOLT_RECORD_FIELDS(SftpProgressEvent, field("session_id", &R::session_id), field("op_id", &R::op_id),
                      field("direction", &R::direction), field("transferred", &R::transferred),
                      field("total", &R::total), field("local_path", &R::local_path),
                      field("remote_path", &R::remote_path), field("stage", &R::stage), field("error", &R::error),
                      field("warning", &R::warning).def(std::nullopt))

}  // namespace marvolt::models
