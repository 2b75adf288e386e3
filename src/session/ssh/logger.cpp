#include "session/ssh/logger.hpp"

#include "runtime/logging.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace marvolt::session::ssh {

namespace {

std::string local_time(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

std::expected<void, std::error_code> write_fully(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    if (n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

bool is_printable(std::uint8_t b) { return b == 0x09 || b == 0x0A || b == 0x0D || (b >= 0x20 && b <= 0x7E); }

}  // namespace

LogMode log_mode_from_text(std::optional<std::string_view> text) {
  if (!text) return LogMode::Disabled;
  std::string lower(*text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower == "all") return LogMode::All;
  if (lower == "printable") return LogMode::Printable;
  return LogMode::Disabled;
}

std::string_view log_mode_display_name(LogMode mode) {
  switch (mode) {
    case LogMode::Printable: return "Printable";
    case LogMode::All: return "All";
    case LogMode::Disabled: break;
  }
  return "Disabled";
}

SessionLogger::SessionLogger(SessionLogger&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::exchange(other.path_, std::nullopt)),
      mode_(std::exchange(other.mode_, LogMode::Disabled)) {}

SessionLogger& SessionLogger::operator=(SessionLogger&& other) noexcept {
  if (this != &other) {
    close_session_log(*this);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::exchange(other.path_, std::nullopt);
    mode_ = std::exchange(other.mode_, LogMode::Disabled);
  }
  return *this;
}

SessionLogger::~SessionLogger() { close_session_log(*this); }

std::string log_name_part(std::string_view part) {
  std::string out;
  out.reserve(std::min(part.size(), kLogNamePartLimit));
  for (char c : part) {
    const auto b = static_cast<unsigned char>(c);
    out += (c == '/' || b < 0x20) ? '_' : c;
  }
  if (out.size() > kLogNamePartLimit) {
    std::size_t cut = kLogNamePartLimit;
    // Back off continuation bytes so that no character is split.
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

std::expected<SessionLogger, std::error_code> create_session_logger(LogMode mode, std::optional<std::string_view> folder,
                                                                    bool auto_filename, std::string_view first_part,
                                                                    std::string_view second_part) {
  SessionLogger logger;
  if (mode == LogMode::Disabled) return logger;
  const std::string parts = log_name_part(first_part) + "_" + log_name_part(second_part);
  std::string path;
  if (!folder) {
    path = "ssh_" + parts + "-" + local_time("%Y%m%d_%H%M%S") + ".log";
  } else {
    const std::string dir(*folder);
    struct stat st{};
    if (!dir.empty() && ::stat(dir.c_str(), &st) != 0) {
      std::error_code ec;
      std::filesystem::create_directories(dir, ec);
      if (ec) return std::unexpected(ec);
    }
    const std::string name = auto_filename ? parts + "-" + local_time("%Y%m%d_%H%M%S") + ".log" : parts + ".log";
    if (dir.empty()) path = name;
    else if (dir.back() == '/') path = dir + name;
    else path = dir + "/" + name;
  }
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  logger.fd_ = fd;
  logger.path_ = std::filesystem::path(path);
  logger.mode_ = mode;
  logging::get(kLoggerLogTarget)->info("[logger] Session log created: {} (mode: {})", path,
                                       log_mode_display_name(mode));
  return logger;
}

std::expected<void, std::error_code> write_log_output(SessionLogger& logger, std::span<const std::uint8_t> bytes) {
  if (logger.mode_ == LogMode::Disabled || logger.fd_ < 0) return {};
  if (logger.mode_ == LogMode::All) return write_fully(logger.fd_, bytes);
  std::vector<std::uint8_t> kept;
  for (std::uint8_t b : bytes) {
    if (!is_printable(b)) continue;
    if (kept.empty()) kept.reserve(8);
    kept.push_back(b);
  }
  if (kept.empty()) return {};
  return write_fully(logger.fd_, kept);
}

std::expected<void, std::error_code> write_log_line(SessionLogger& logger, std::string_view message) {
  if (logger.mode_ == LogMode::Disabled || logger.fd_ < 0) return {};
  const std::string line = fmt::format("[{}] {}\n", local_time("%Y-%m-%d %H:%M:%S"), message);
  return write_fully(logger.fd_, std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
}

void close_session_log(SessionLogger& logger) {
  if (logger.path_) logging::get(kLoggerLogTarget)->debug("[logger] Session log closed: {}", logger.path_->string());
  if (logger.fd_ >= 0) ::close(logger.fd_);
  logger.fd_ = -1;
  logger.path_.reset();
  logger.mode_ = LogMode::Disabled;
}

}  // namespace marvolt::session::ssh
