// read_x11_setup: a set-up is read from any bytes the same way whatever follows it, is
// never larger than its bounds allow, and written back with its own authorisation it is
// the same bytes (the padding aside) that were read.
#include "session/ssh/x11/x11_auth.hpp"

#include <cstdlib>
#include <span>

using namespace marvolt::session::ssh::x11;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto r = read_x11_setup(bytes);
  if (!r || !*r) {
    // An incomplete set-up stays incomplete (or refused) for every shorter prefix too.
    for (std::size_t cut = 0; cut < size && cut < 400; ++cut) {
      const auto p = read_x11_setup(bytes.first(cut));
      if (p && *p) std::abort();
    }
    return 0;
  }
  const X11Setup& s = **r;
  if (s.size > 12 + kMaxAuthName + 3 + kMaxAuthData + 3 || s.size > size) std::abort();
  if (s.auth_name.size() > kMaxAuthName || s.auth_data.size() > kMaxAuthData) std::abort();
  const auto again = read_x11_setup(bytes.first(s.size));
  if (!again || !*again || (*again)->size != s.size) std::abort();
  const auto written = write_x11_setup(s, s.auth_name, s.auth_data);
  if (written.size() != s.size) std::abort();
  for (std::size_t i = 0; i < 12; ++i)
    if (i != 1 && i != 10 && i != 11 && written[i] != data[i]) std::abort();
  X11CookieJar jar;
  jar.add(new_cookie());
  if (jar.accepts(s.auth_name, s.auth_data) && s.auth_name != kMitMagicCookie) std::abort();
  return 0;
}
