/*
 * Turns the first bytes of an X11 connection into an X11Setup and back into bytes, and makes,
 * prints, parses and compares 16-byte cookies. read_x11_setup keeps no state, so a caller runs it
 * again from the first byte on a buffer that has grown. The byte order it finds is stored in the
 * result and steers each 16-bit field that write_x11_setup emits. The jar's cookie list is the
 * only shared state, and it is touched under the jar's mutex.
 */
#include "session/ssh/x11/x11_auth.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace marvolt::session::ssh::x11 {

namespace {

// The caller guarantees that at + 1 lies inside b. The bytes 00 12 (hex) give 18 for 'B' and
// 0x1200 for the other order.
std::uint16_t card16(std::span<const std::uint8_t> b, std::size_t at, char order) {
  return order == 'B' ? static_cast<std::uint16_t>((b[at] << 8) | b[at + 1])
                      : static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

void put_card16(std::vector<std::uint8_t>& out, std::uint16_t v, char order) {
  if (order == 'B') {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v & 0xff));
  } else {
    out.push_back(static_cast<std::uint8_t>(v & 0xff));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  }
}

// Adds 3 and clears the two low bits, which rounds up to a multiple of 4: 18 becomes 20, while 16
// and 0 stay as they are.
std::size_t padded(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Cookie new_cookie() {
  Cookie c{};
  std::size_t got = 0;
  // getrandom may be interrupted by a signal or deliver fewer bytes than asked, so the loop goes
  // on from the first byte still unfilled.
  while (got < c.size()) {
    const ssize_t n = ::getrandom(c.data() + got, c.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();  // no random source: never hand out a guessable cookie
    }
    got += static_cast<std::size_t>(n);
  }
  // Sets the version nibble to 4 and, in c[8], the top two bits to 10; the other 122 bits stay
  // random.
  c[6] = static_cast<std::uint8_t>((c[6] & 0x0f) | 0x40);
  c[8] = static_cast<std::uint8_t>((c[8] & 0x3f) | 0x80);
  return c;
}

std::string cookie_hex(const Cookie& c) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : c) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
  return out;
}

std::optional<Cookie> cookie_from_hex(std::string_view hex) {
  if (hex.size() != kCookieSize * 2) return std::nullopt;
  Cookie c{};
  for (std::size_t i = 0; i < kCookieSize; ++i) {
    const int hi = hex_digit(hex[2 * i]);
    const int lo = hex_digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    c[i] = static_cast<std::uint8_t>((hi << 4) | lo);
  }
  return c;
}

bool equal_in_constant_time(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return false;
  // volatile makes each update of diff really happen, so the loop cannot be cut short at the first
  // difference. Only the length check above returns early.
  volatile std::uint8_t diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff = static_cast<std::uint8_t>(diff | (a[i] ^ b[i]));
  return diff == 0;
}

std::string_view setup_error_text(SetupError e) {
  switch (e) {
    case SetupError::BadByteOrder: return "X11 连接建立请求的字节序无效";
    case SetupError::NameTooLong: return "X11 授权协议名过长";
    case SetupError::DataTooLong: return "X11 授权数据过长";
  }
  return "X11 连接建立请求无效";
}

std::expected<std::optional<X11Setup>, SetupError> read_x11_setup(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::optional<X11Setup>{};
  const char order = static_cast<char>(bytes[0]);
  // Judged from a single byte, so other protocols are refused before a whole header has arrived.
  if (order != 'B' && order != 'l') return std::unexpected(SetupError::BadByteOrder);
  if (bytes.size() < 12) return std::optional<X11Setup>{};
  const std::size_t n = card16(bytes, 6, order);
  const std::size_t d = card16(bytes, 8, order);
  // Checking the lengths before waiting for the body bounds what a caller has to collect: at most
  // 12 + 64 + 256 = 332 bytes.
  if (n > kMaxAuthName) return std::unexpected(SetupError::NameTooLong);
  if (d > kMaxAuthData) return std::unexpected(SetupError::DataTooLong);
  // An 18-byte name with 16 bytes of data takes 12 + 20 + 16 = 48 bytes.
  const std::size_t size = 12 + padded(n) + padded(d);
  if (bytes.size() < size) return std::optional<X11Setup>{};
  X11Setup s;
  s.byte_order = order;
  s.major = card16(bytes, 2, order);
  s.minor = card16(bytes, 4, order);
  s.auth_name.assign(reinterpret_cast<const char*>(bytes.data() + 12), n);
  // The data starts after the name's padding: at 32 for an 18-byte name, not at 30.
  const std::size_t data_at = 12 + padded(n);
  s.auth_data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(data_at),
                     bytes.begin() + static_cast<std::ptrdiff_t>(data_at + d));
  s.size = size;
  return std::optional<X11Setup>(std::move(s));
}

std::vector<std::uint8_t> write_x11_setup(const X11Setup& setup, std::string_view auth_name,
                                          std::span<const std::uint8_t> auth_data) {
  std::vector<std::uint8_t> out;
  out.reserve(12 + padded(auth_name.size()) + padded(auth_data.size()));
  out.push_back(static_cast<std::uint8_t>(setup.byte_order));
  out.push_back(0);
  put_card16(out, setup.major, setup.byte_order);
  put_card16(out, setup.minor, setup.byte_order);
  // The header carries the lengths without padding; the reader works the padding out again.
  put_card16(out, static_cast<std::uint16_t>(auth_name.size()), setup.byte_order);
  put_card16(out, static_cast<std::uint16_t>(auth_data.size()), setup.byte_order);
  put_card16(out, 0, setup.byte_order);
  out.insert(out.end(), auth_name.begin(), auth_name.end());
  out.resize(out.size() + padded(auth_name.size()) - auth_name.size(), 0);
  out.insert(out.end(), auth_data.begin(), auth_data.end());
  out.resize(out.size() + padded(auth_data.size()) - auth_data.size(), 0);
  return out;
}

// add() takes the mutex itself, so it must not be held here: std::mutex is not recursive.
std::string X11CookieJar::add_fresh() {
  const Cookie c = new_cookie();
  add(c);
  return cookie_hex(c);
}

void X11CookieJar::add(const Cookie& c) {
  std::lock_guard l(mutex_);
  // New cookies go to the back, so the front one is the oldest.
  if (cookies_.size() >= kMaxCookies) cookies_.erase(cookies_.begin());
  cookies_.push_back(c);
}

bool X11CookieJar::accepts(std::string_view auth_name, std::span<const std::uint8_t> auth_data) const {
  if (auth_name != kMitMagicCookie || auth_data.size() != kCookieSize) return false;
  std::lock_guard l(mutex_);
  bool match = false;
  // Every kept cookie is compared, so the time taken tells nothing about which matched.
  for (const auto& c : cookies_) match |= equal_in_constant_time(c, auth_data);
  return match;
}

bool X11CookieJar::empty() const {
  std::lock_guard l(mutex_);
  return cookies_.empty();
}

void X11CookieJar::clear() {
  std::lock_guard l(mutex_);
  cookies_.clear();
}

}  // namespace marvolt::session::ssh::x11
