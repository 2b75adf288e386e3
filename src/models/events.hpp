#pragma once
// Payloads of the session events the native side emits to the page.

#include "models/enums.hpp"
#include "models/json.hpp"
#include "models/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace marvolt::models {

// "session-data": decoded terminal output of an SSH, local or Telnet session.
struct SessionDataPayload {
  std::string id;
  std::string data;
  std::string stream = "stdout";
  friend bool operator==(const SessionDataPayload&, const SessionDataPayload&) = default;
};

// "session-exit": 0 normal end, -1 channel closed by the server or transport, 1 local read failure.
struct SessionStatusPayload {
  std::string id;
  std::int32_t status = 0;
  friend bool operator==(const SessionStatusPayload&, const SessionStatusPayload&) = default;
};

// "terminal-cwd"
struct TerminalCwdPayload {
  std::string id;
  std::string cwd;
  friend bool operator==(const TerminalCwdPayload&, const TerminalCwdPayload&) = default;
};

// "ssh-progress"
struct SshProgressPayload {
  std::string id;
  std::string step;
  std::string message;
  friend bool operator==(const SshProgressPayload&, const SshProgressPayload&) = default;
};

// "ssh-error"
struct SshErrorPayload {
  std::string id;
  std::string message;
  friend bool operator==(const SshErrorPayload&, const SshErrorPayload&) = default;
};

// "ssh-hostkey-verify"
struct HostKeyVerifyPayload {
  std::string session_id;
  std::string host;
  std::uint16_t port = 0;
  std::string key_type;
  std::string fingerprint;
  HostKeyStatus status = HostKeyStatus::NewHost;
  std::optional<std::string> old_fingerprint;  // only for "changed"
  friend bool operator==(const HostKeyVerifyPayload&, const HostKeyVerifyPayload&) = default;
};

// "ssh-password-required"
struct PasswordRequiredPayload {
  std::string session_id;
  std::optional<std::string> selected_auth_method;
  std::string reason;  // "key_passphrase_required", ...
  // Which of the login's password prompts this is (1-based, of `max_attempts`), and whether
  // the server refused the password tried just before it (saved or typed): the dialog says
  // so, and the page does not send a saved password that was refused once already.
  std::uint32_t attempt = 1;
  std::uint32_t max_attempts = 1;
  bool rejected = false;
  friend bool operator==(const PasswordRequiredPayload&, const PasswordRequiredPayload&) = default;
};

// "ssh-keyboard-interactive": each prompt is written as [text, echo].
struct KeyboardInteractivePayload {
  std::string session_id;
  std::string name;
  std::string instruction;
  std::vector<std::pair<std::string, bool>> prompts;
  friend bool operator==(const KeyboardInteractivePayload&, const KeyboardInteractivePayload&) = default;
};

// "zmodem-detected": "rz_upload" or "sz_download".
struct ZmodemDetectedPayload {
  std::string id;
  std::string detection_type;
  friend bool operator==(const ZmodemDetectedPayload&, const ZmodemDetectedPayload&) = default;
};

// "zmodem-request": "select_files" or "select_dir".
struct ZmodemRequestPayload {
  std::string id;
  std::string request_type;
  friend bool operator==(const ZmodemRequestPayload&, const ZmodemRequestPayload&) = default;
};

// "zmodem-file-start"
struct ZmodemFileStartPayload {
  std::string id;
  std::string filename;
  std::uint64_t size = 0;
  bool is_upload = false;
  std::uint64_t file_index = 0;
  std::uint64_t total_files = 0;
  friend bool operator==(const ZmodemFileStartPayload&, const ZmodemFileStartPayload&) = default;
};

// "zmodem-progress"; make_zmodem_progress fills `transferred` and `percent` from the raw counts.
struct ZmodemProgressPayload {
  std::string id;
  std::string filename;
  std::uint64_t transferred = 0;
  std::uint64_t total = 0;
  std::uint8_t percent = 0;
  friend bool operator==(const ZmodemProgressPayload&, const ZmodemProgressPayload&) = default;
};

// `transferred` is min(done, total); `percent` is 0 for an empty file, else
// min(100, transferred * 100 / total) rounded down.
ZmodemProgressPayload make_zmodem_progress(std::string id, std::string filename, std::uint64_t done,
                                           std::uint64_t total);

// "zmodem-complete"
struct ZmodemCompletePayload {
  std::string id;
  std::string filename;
  std::uint64_t size = 0;
  bool success = false;
  std::optional<std::string> error;
  friend bool operator==(const ZmodemCompletePayload&, const ZmodemCompletePayload&) = default;
};

// "zmodem-finished"
struct ZmodemFinishedPayload {
  std::string id;
  std::uint64_t files_count = 0;
  bool success = false;
  friend bool operator==(const ZmodemFinishedPayload&, const ZmodemFinishedPayload&) = default;
};

// ---- tables --------------------------------------------------------------------------------

MARVOLT_RECORD_FIELDS(SessionDataPayload, field("id", &R::id), field("data", &R::data), field("stream", &R::stream))
MARVOLT_RECORD_FIELDS(SessionStatusPayload, field("id", &R::id), field("status", &R::status))
MARVOLT_RECORD_FIELDS(TerminalCwdPayload, field("id", &R::id), field("cwd", &R::cwd))
MARVOLT_RECORD_FIELDS(SshProgressPayload, field("id", &R::id), field("step", &R::step), field("message", &R::message))
MARVOLT_RECORD_FIELDS(SshErrorPayload, field("id", &R::id), field("message", &R::message))
MARVOLT_RECORD_FIELDS(HostKeyVerifyPayload, field("session_id", &R::session_id), field("host", &R::host),
                      field("port", &R::port), field("key_type", &R::key_type),
                      field("fingerprint", &R::fingerprint), field("status", &R::status),
                      field("old_fingerprint", &R::old_fingerprint))
MARVOLT_RECORD_FIELDS(PasswordRequiredPayload, field("session_id", &R::session_id),
                      field("selected_auth_method", &R::selected_auth_method), field("reason", &R::reason),
                      field("attempt", &R::attempt).def(1u), field("max_attempts", &R::max_attempts).def(1u),
                      field("rejected", &R::rejected).def(false))
MARVOLT_RECORD_FIELDS(KeyboardInteractivePayload, field("session_id", &R::session_id), field("name", &R::name),
                      field("instruction", &R::instruction), field("prompts", &R::prompts))
MARVOLT_RECORD_FIELDS(ZmodemDetectedPayload, field("id", &R::id), field("detection_type", &R::detection_type))
MARVOLT_RECORD_FIELDS(ZmodemRequestPayload, field("id", &R::id), field("request_type", &R::request_type))
MARVOLT_RECORD_FIELDS(ZmodemFileStartPayload, field("id", &R::id), field("filename", &R::filename),
                      field("size", &R::size), field("is_upload", &R::is_upload),
                      field("file_index", &R::file_index), field("total_files", &R::total_files))
MARVOLT_RECORD_FIELDS(ZmodemProgressPayload, field("id", &R::id), field("filename", &R::filename),
                      field("transferred", &R::transferred), field("total", &R::total),
                      field("percent", &R::percent))
MARVOLT_RECORD_FIELDS(ZmodemCompletePayload, field("id", &R::id), field("filename", &R::filename),
                      field("size", &R::size), field("success", &R::success), field("error", &R::error))
MARVOLT_RECORD_FIELDS(ZmodemFinishedPayload, field("id", &R::id), field("files_count", &R::files_count),
                      field("success", &R::success))

}  // namespace marvolt::models
