#pragma once
// X11 authorisation on the local side of a forwarded display, without I/O.
//
// The SSH server gets a fake MIT-MAGIC-COOKIE-1 with each x11-req; a remote X client then
// presents that cookie in its connection set-up. The relay reads the set-up (bounded),
// checks the cookie in constant time against the fake cookies its connection sent, and
// passes the set-up on to the local X server with the display's real cookie in its place,
// so the real cookie never leaves this machine and a client without the fake one never
// reaches the X server.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::session::ssh::x11 {

inline constexpr std::string_view kMitMagicCookie = "MIT-MAGIC-COOKIE-1";
inline constexpr std::size_t kMaxAuthName = 64;
inline constexpr std::size_t kMaxAuthData = 256;
inline constexpr std::size_t kCookieSize = 16;

using Cookie = std::array<std::uint8_t, kCookieSize>;

// 16 bytes from the system's random source, shaped as a version-4 UUID.
Cookie new_cookie();
// 32 lower-case hex digits.
std::string cookie_hex(const Cookie& c);
std::optional<Cookie> cookie_from_hex(std::string_view hex);

bool equal_in_constant_time(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// The connection set-up an X client sends first.
struct X11Setup {
  char byte_order = 'l';  // 'B' (most significant byte first) or 'l'
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  std::string auth_name;
  std::vector<std::uint8_t> auth_data;
  std::size_t size = 0;  // bytes the set-up took, padding included
};

enum class SetupError { BadByteOrder, NameTooLong, DataTooLong };
std::string_view setup_error_text(SetupError e);

// The set-up at the start of `bytes`: nothing while it is incomplete, an error as soon as
// its header shows it is not one we take.
std::expected<std::optional<X11Setup>, SetupError> read_x11_setup(std::span<const std::uint8_t> bytes);

// The same set-up with other authorisation (empty name and data: none).
std::vector<std::uint8_t> write_x11_setup(const X11Setup& setup, std::string_view auth_name,
                                          std::span<const std::uint8_t> auth_data);

// The fake cookies one SSH connection has sent in its x11-req messages (its clones
// included). Bounded: the oldest go first once kMaxCookies are held.
class X11CookieJar {
 public:
  static constexpr std::size_t kMaxCookies = 64;
  // A fresh cookie, kept; its hex form goes into the x11-req.
  std::string add_fresh();
  void add(const Cookie& c);
  // MIT-MAGIC-COOKIE-1 with one of the kept cookies.
  bool accepts(std::string_view auth_name, std::span<const std::uint8_t> auth_data) const;
  bool empty() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Cookie> cookies_;
};

}  // namespace marvolt::session::ssh::x11
