// termios2 lives in the kernel's headers, which cannot be mixed with glibc's <termios.h>:
// this file sees only the former.
#include "session/serial/serial_port.hpp"

#include <asm/ioctls.h>
#include <asm/termbits.h>

#include <cerrno>
#include <system_error>

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept;

namespace marvolt::session::serial {
namespace {

struct Rate {
  std::uint32_t baud;
  unsigned code;
};
// Standard rates keep their code, so that tools which know only the codes read them back.
constexpr Rate kRates[] = {
    {0, B0},           {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},       {200, B200},         {300, B300},         {600, B600},         {1200, B1200},
    {1800, B1800},     {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},
    {38400, B38400},   {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},
    {500000, B500000}, {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000},
    {4000000, B4000000},
};

}  // namespace

LineFlags line_flags(const SerialLineSettings& s) {
  LineFlags f;
  switch (s.data_bits) {
    case DataBits::Five: f.cflag |= CS5; break;
    case DataBits::Six: f.cflag |= CS6; break;
    case DataBits::Seven: f.cflag |= CS7; break;
    case DataBits::Eight: f.cflag |= CS8; break;
  }
  if (s.stop_bits == StopBits::Two) f.cflag |= CSTOPB;
  if (s.parity != Parity::None) {
    f.cflag |= PARENB;
    f.iflag |= INPCK;
    if (s.parity == Parity::Odd) f.cflag |= PARODD;
  }
  if (s.flow_control == FlowControl::Software) f.iflag |= IXON | IXOFF;
  if (s.flow_control == FlowControl::Hardware) f.cflag |= CRTSCTS;
  unsigned code = BOTHER;
  for (const auto& r : kRates) {
    if (r.baud == s.baud_rate) code = r.code;
  }
  f.cflag |= code;  // the input rate bits stay 0: the same as the output rate
  return f;
}

std::expected<void, std::string> configure_line(int fd, const SerialLineSettings& s) {
  termios2 t{};
  if (ioctl(fd, TCGETS2, &t) != 0) return std::unexpected(std::generic_category().message(errno));
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                                      IXANY | INPCK);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CBAUD |
                                      (CBAUD << IBSHIFT));
  const LineFlags f = line_flags(s);
  t.c_cflag |= CREAD | CLOCAL | f.cflag;
  t.c_iflag |= f.iflag;
  t.c_ispeed = t.c_ospeed = s.baud_rate;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (ioctl(fd, TCSETS2, &t) != 0) return std::unexpected(std::generic_category().message(errno));
  ioctl(fd, TCFLSH, TCIOFLUSH);  // nothing left over from before the open
  return {};
}

}  // namespace marvolt::session::serial
