#pragma once
// Session log files of SSH sessions: a starting marker line, the session's output (every
// byte, or the printable ones only), an ending marker line.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace marvolt::session::ssh {

class SessionLogger {
 public:
  SessionLogger() = default;
  SessionLogger(SessionLogger&&) noexcept;
  SessionLogger& operator=(SessionLogger&&) noexcept;
  ~SessionLogger();

  int mode() const { return mode_; }  // 0 no file, 1 printable output, 2 all output
  const std::optional<std::filesystem::path>& path() const { return path_; }
  bool has_file() const { return fd_ >= 0; }

 private:
  friend std::expected<SessionLogger, std::string> create_session_logger(int, std::optional<std::string>, bool,
                                                                         const std::string&, const std::string&);
  friend std::expected<void, std::string> write_log_line(SessionLogger&, std::string_view);
  friend std::expected<void, std::string> write_log_output(SessionLogger&, std::span<const std::uint8_t>);
  friend void close_session_log(SessionLogger&);
  int mode_ = 0;
  std::optional<std::filesystem::path> path_;
  int fd_ = -1;
};

// Mode 0 opens nothing. Otherwise "ssh_{host}_{user}-{stamp}.log" in the current folder when
// no folder is given; in the folder (made when missing) "{host}_{user}-{stamp}.log" with the
// automatic name, "{host}_{user}.log" without it. Opened for appending.
std::expected<SessionLogger, std::string> create_session_logger(int mode, std::optional<std::string> folder,
                                                                bool auto_file_name, const std::string& host,
                                                                const std::string& user);
// "[%Y-%m-%d %H:%M:%S] {text}\n"; nothing without a file.
std::expected<void, std::string> write_log_line(SessionLogger& logger, std::string_view text);
// Output bytes: all of them (mode 2), or only tab, line feed, carriage return and 0x20..0x7E.
std::expected<void, std::string> write_log_output(SessionLogger& logger, std::span<const std::uint8_t> bytes);
void close_session_log(SessionLogger& logger);

}  // namespace marvolt::session::ssh
