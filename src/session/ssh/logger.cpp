#include "session/ssh/logger.hpp"

#include "runtime/logging.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

namespace marvolt::session::ssh {
namespace {

std::shared_ptr<spdlog::logger> log() { return logging::get("marvolt_lib::session::ssh::logger"); }

std::string local_time(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

std::expected<void, std::string> write_fully(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(std::string(n < 0 ? std::strerror(errno) : "write returned 0"));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

SessionLogger::SessionLogger(SessionLogger&& o) noexcept
    : mode_(o.mode_), path_(std::move(o.path_)), fd_(std::exchange(o.fd_, -1)) {}
SessionLogger& SessionLogger::operator=(SessionLogger&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    mode_ = o.mode_;
    path_ = std::move(o.path_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}
SessionLogger::~SessionLogger() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<SessionLogger, std::string> create_session_logger(int mode, std::optional<std::string> folder,
                                                                bool auto_file_name, const std::string& host,
                                                                const std::string& user) {
  SessionLogger logger;
  if (mode == 0) return logger;
  const std::string stamp = local_time("%Y%m%d_%H%M%S");
  std::filesystem::path path;
  if (!folder) {
    path = fmt::format("ssh_{}_{}-{}.log", host, user, stamp);
  } else {
    std::error_code ec;
    if (!folder->empty() && !std::filesystem::exists(*folder, ec)) {
      std::filesystem::create_directories(*folder, ec);
      if (ec) return std::unexpected(ec.message());
    }
    const std::string name = auto_file_name ? fmt::format("{}_{}-{}.log", host, user, stamp) : fmt::format("{}_{}.log", host, user);
    path = std::filesystem::path(*folder) / name;
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  logger.mode_ = mode;
  logger.path_ = path;
  logger.fd_ = fd;
  log()->info("[logger] Session log created: {} (mode: {})", path.string(), mode == 2 ? "All" : "Printable");
  return logger;
}

std::expected<void, std::string> write_log_line(SessionLogger& logger, std::string_view text) {
  if (logger.mode_ == 0 || logger.fd_ < 0) return {};
  const std::string line = fmt::format("[{}] {}\n", local_time("%Y-%m-%d %H:%M:%S"), text);
  return write_fully(logger.fd_, std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
}

std::expected<void, std::string> write_log_output(SessionLogger& logger, std::span<const std::uint8_t> bytes) {
  if (logger.mode_ == 0 || logger.fd_ < 0) return {};
  if (logger.mode_ == 2) return write_fully(logger.fd_, bytes);
  std::vector<std::uint8_t> kept;
  for (std::uint8_t b : bytes)
    if (b == 0x09 || b == 0x0A || b == 0x0D || (b >= 0x20 && b <= 0x7E)) kept.push_back(b);
  if (kept.empty()) return {};
  return write_fully(logger.fd_, kept);
}

void close_session_log(SessionLogger& logger) {
  if (logger.path_) log()->debug("[logger] Session log closed: {}", logger.path_->string());
  if (logger.fd_ >= 0) ::close(std::exchange(logger.fd_, -1));
}

}  // namespace marvolt::session::ssh
