#pragma once
// One serial port on Linux: a tty device opened O_NOCTTY|O_CLOEXEC, held exclusively
// (TIOCEXCL, and an advisory lock that binds root as well), in raw mode with the line
// settings applied through termios2 (any baud rate: standard ones by their code, others
// with BOTHER). Reads wait by poll; nothing here blocks longer than the wait it is given.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace marvolt::session::serial {

enum class DataBits { Five, Six, Seven, Eight };
enum class StopBits { One, Two };
enum class Parity { None, Odd, Even };
enum class FlowControl { None, Software, Hardware };

std::string_view name_of(DataBits v);
std::string_view name_of(StopBits v);
std::string_view name_of(Parity v);
std::string_view name_of(FlowControl v);

struct SerialLineSettings {
  std::string port_name;
  std::uint32_t baud_rate = 115200;
  DataBits data_bits = DataBits::Eight;
  StopBits stop_bits = StopBits::One;
  Parity parity = Parity::None;
  FlowControl flow_control = FlowControl::None;
  bool dtr = true;  // levels set after opening
  bool rts = true;
  friend bool operator==(const SerialLineSettings&, const SerialLineSettings&) = default;
};

struct PortError {
  enum class Kind { TimedOut, WouldBlock, Interrupted, Disconnected, Other } kind = Kind::Other;
  std::string text;
};

struct ModemLines {
  bool cts = false, dsr = false, dcd = false, ri = false;
};

class SerialPort {
 public:
  SerialPort() = default;
  SerialPort(SerialPort&& o) noexcept;
  SerialPort& operator=(SerialPort&& o) noexcept;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;
  ~SerialPort();

  // Opens and configures the port; the error is the system's description.
  static std::expected<SerialPort, std::string> open(const SerialLineSettings& settings);

  // Waits at most `timeout` for input (TimedOut when none came), then reads what is there.
  // Disconnected: the device went away (hang-up, or end of input on a tty).
  std::expected<std::size_t, PortError> read(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout);
  // Writes what the port takes now (0 when it takes nothing: wait for writable()).
  std::expected<std::size_t, PortError> write_some(std::span<const std::uint8_t> bytes);
  // Waits at most `timeout` until the port takes output or has input.
  struct Readiness {
    bool readable = false, writable = false, hung_up = false;
  };
  Readiness wait(bool want_write, std::chrono::milliseconds timeout);

  std::expected<void, std::string> set_dtr(bool level);
  std::expected<void, std::string> set_rts(bool level);
  std::expected<ModemLines, std::string> modem_lines();
  std::expected<void, std::string> set_break();
  std::expected<void, std::string> clear_break();

 private:
  explicit SerialPort(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The termios bits the settings stand for (values of <termios.h>), beside raw mode.
struct LineFlags {
  unsigned cflag = 0;  // CSIZE, CSTOPB, PARENB/PARODD, CRTSCTS and the rate code (BOTHER for others)
  unsigned iflag = 0;  // INPCK with parity, IXON|IXOFF for software flow control
};
LineFlags line_flags(const SerialLineSettings& settings);

// Applies raw mode and the line settings to an open tty (serial_termios.cpp); the error
// is the system's description.
std::expected<void, std::string> configure_line(int fd, const SerialLineSettings& settings);

}  // namespace marvolt::session::serial
