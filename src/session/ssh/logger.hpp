#pragma once
// Session log files: what the server sends a terminal session, written to a file on the
// local disk with a marker line at the start and at the end. SSH sessions, their clones and
// Telnet sessions use the same logger.
//
// Names: "<first>_<second>-<YYYYmmdd_HHMMSS>.log" in the chosen folder (created with its
// parents when missing), "<first>_<second>.log" there when automatic names are off (later
// sessions append to it), "ssh_<first>_<second>-<stamp>.log" in the current directory when
// no folder is set. In each name part "/" and control bytes become "_" and the part is cut
// to 100 bytes, so a label can never place the file outside the folder. Files are created
// readable and writable by their owner only, opened for appending, never truncated.
//
// Every write goes straight to the file (no buffer of our own); a failed write is returned
// and the next one is tried again.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace marvolt::session::ssh {

inline constexpr std::string_view kLoggerLogTarget = "marvolt_lib::session::ssh::logger";
inline constexpr std::size_t kLogNamePartLimit = 100;

enum class LogMode : std::uint8_t { Disabled = 0, Printable = 1, All = 2 };

// "all" and "printable" in any letter case; anything else, or nothing, is Disabled.
LogMode log_mode_from_text(std::optional<std::string_view> text);
// "Disabled", "Printable", "All".
std::string_view log_mode_display_name(LogMode mode);

// One open session log. A Disabled logger has no file and ignores every write. Releasing a
// logger closes its file (close_session_log).
class SessionLogger {
 public:
  SessionLogger() = default;
  SessionLogger(SessionLogger&& other) noexcept;
  SessionLogger& operator=(SessionLogger&& other) noexcept;
  SessionLogger(const SessionLogger&) = delete;
  SessionLogger& operator=(const SessionLogger&) = delete;
  ~SessionLogger();

  LogMode mode() const { return mode_; }
  const std::optional<std::filesystem::path>& path() const { return path_; }
  bool has_file() const { return fd_ >= 0; }

 private:
  friend std::expected<SessionLogger, std::error_code> create_session_logger(LogMode, std::optional<std::string_view>,
                                                                             bool, std::string_view,
                                                                             std::string_view);
  friend std::expected<void, std::error_code> write_log_output(SessionLogger&, std::span<const std::uint8_t>);
  friend std::expected<void, std::error_code> write_log_line(SessionLogger&, std::string_view);
  friend void close_session_log(SessionLogger&);

  int fd_ = -1;
  std::optional<std::filesystem::path> path_;
  LogMode mode_ = LogMode::Disabled;
};

// A name part as it goes into a file name: "/" and bytes below 0x20 become "_", and the
// part is cut to kLogNamePartLimit bytes without splitting a UTF-8 character.
std::string log_name_part(std::string_view part);

// Opens the log of a session that starts now (see the file comment for the names).
// Disabled opens nothing and cannot fail. The error is the system's.
std::expected<SessionLogger, std::error_code> create_session_logger(LogMode mode, std::optional<std::string_view> folder,
                                                                    bool auto_filename, std::string_view first_part,
                                                                    std::string_view second_part);

// The output as the mode lets it through: All writes it unchanged; Printable keeps only
// tab, line feed, carriage return and 0x20 to 0x7E (so escape sequences lose their control
// bytes and multi-byte characters vanish), and writes nothing when nothing is left.
std::expected<void, std::error_code> write_log_output(SessionLogger& logger, std::span<const std::uint8_t> bytes);
// "[YYYY-mm-dd HH:MM:SS] <message>\n" in local time, in every mode but Disabled.
std::expected<void, std::error_code> write_log_line(SessionLogger& logger, std::string_view message);
// Closes the file (the logger is then Disabled); a logger without a file closes silently.
void close_session_log(SessionLogger& logger);

}  // namespace marvolt::session::ssh
