#include "session/serial/serial_port.hpp"

#include <cerrno>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace marvolt::session::serial {
namespace {

std::string error_text(int err) { return std::generic_category().message(err); }

std::expected<void, std::string> modem_bit(int fd, bool level, int bit) {
  if (::ioctl(fd, level ? TIOCMBIS : TIOCMBIC, &bit) != 0) return std::unexpected(error_text(errno));
  return {};
}

}  // namespace

std::string_view name_of(DataBits v) {
  switch (v) {
    case DataBits::Five: return "Five";
    case DataBits::Six: return "Six";
    case DataBits::Seven: return "Seven";
    case DataBits::Eight: break;
  }
  return "Eight";
}
std::string_view name_of(StopBits v) { return v == StopBits::Two ? "Two" : "One"; }
std::string_view name_of(Parity v) { return v == Parity::Odd ? "Odd" : v == Parity::Even ? "Even" : "None"; }
std::string_view name_of(FlowControl v) {
  return v == FlowControl::Software ? "Software" : v == FlowControl::Hardware ? "Hardware" : "None";
}

SerialPort::SerialPort(SerialPort&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
SerialPort& SerialPort::operator=(SerialPort&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}
SerialPort::~SerialPort() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<SerialPort, std::string> SerialPort::open(const SerialLineSettings& settings) {
  // Non-blocking: opening does not wait for a carrier, and no read or write ever waits
  // longer than the poll before it.
  const int fd = ::open(settings.port_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(error_text(errno));
  SerialPort port(fd);
  if (!::isatty(fd)) return std::unexpected(std::string("not a serial device"));
  // TIOCEXCL keeps other programs out, but not root; the lock also keeps out a second open
  // of ours and other programs that take it.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    return std::unexpected(errno == EWOULDBLOCK ? error_text(EBUSY) + " (the port is already open)" : error_text(errno));
  }
  if (::ioctl(fd, TIOCEXCL) != 0) return std::unexpected(error_text(errno));
  if (auto ok = configure_line(fd, settings); !ok) return std::unexpected(std::move(ok.error()));
  return port;
}

std::expected<std::size_t, PortError> SerialPort::read(std::span<std::uint8_t> buffer,
                                                       std::chrono::milliseconds timeout) {
  pollfd p{fd_, POLLIN, 0};
  const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
  if (ready < 0) {
    if (errno == EINTR) return std::unexpected(PortError{PortError::Kind::Interrupted, error_text(errno)});
    return std::unexpected(PortError{PortError::Kind::Other, error_text(errno)});
  }
  if (ready == 0) return std::unexpected(PortError{PortError::Kind::TimedOut, "Operation timed out"});
  const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
  if (n > 0) return static_cast<std::size_t>(n);
  if (n == 0) return std::unexpected(PortError{PortError::Kind::Disconnected, "the device has gone away"});
  if (errno == EINTR) return std::unexpected(PortError{PortError::Kind::Interrupted, error_text(errno)});
  if (errno == EAGAIN) {
    // Readiness without data and a hang-up: the device went away.
    if (p.revents & (POLLHUP | POLLERR)) {
      return std::unexpected(PortError{PortError::Kind::Disconnected, "the device has gone away"});
    }
    return std::unexpected(PortError{PortError::Kind::WouldBlock, error_text(errno)});
  }
  return std::unexpected(PortError{PortError::Kind::Other, error_text(errno)});
}

std::expected<std::size_t, PortError> SerialPort::write_some(std::span<const std::uint8_t> bytes) {
  for (;;) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return 0;
    return std::unexpected(PortError{PortError::Kind::Other, error_text(errno)});
  }
}

SerialPort::Readiness SerialPort::wait(bool want_write, std::chrono::milliseconds timeout) {
  pollfd p{fd_, static_cast<short>(POLLIN | (want_write ? POLLOUT : 0)), 0};
  Readiness r;
  if (::poll(&p, 1, static_cast<int>(timeout.count())) > 0) {
    r.readable = p.revents & POLLIN;
    r.writable = p.revents & POLLOUT;
    r.hung_up = p.revents & (POLLHUP | POLLERR);
  }
  return r;
}

std::expected<void, std::string> SerialPort::set_dtr(bool level) { return modem_bit(fd_, level, TIOCM_DTR); }
std::expected<void, std::string> SerialPort::set_rts(bool level) { return modem_bit(fd_, level, TIOCM_RTS); }

std::expected<ModemLines, std::string> SerialPort::modem_lines() {
  int bits = 0;
  if (::ioctl(fd_, TIOCMGET, &bits) != 0) return std::unexpected(error_text(errno));
  return ModemLines{(bits & TIOCM_CTS) != 0, (bits & TIOCM_DSR) != 0, (bits & TIOCM_CAR) != 0,
                    (bits & TIOCM_RNG) != 0};
}

std::expected<void, std::string> SerialPort::set_break() {
  if (::ioctl(fd_, TIOCSBRK) != 0) return std::unexpected(error_text(errno));
  return {};
}
std::expected<void, std::string> SerialPort::clear_break() {
  if (::ioctl(fd_, TIOCCBRK) != 0) return std::unexpected(error_text(errno));
  return {};
}

}  // namespace marvolt::session::serial
