/*
 * Supplies timestamps, random record identifiers, the host name and a device identifier. The
 * device identifier depends only on its two inputs, so a renamed host gets a new one.
 */
#include "sync/clock.hpp"

#include "runtime/utc_time.hpp"
#include "runtime/utf8.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <cerrno>

#include <sys/random.h>
#include <unistd.h>

namespace marvolt::sync {

std::string sync_timestamp(std::chrono::system_clock::time_point at) { return runtime::utc_rfc3339(at); }

std::string sync_timestamp_now() { return sync_timestamp(std::chrono::system_clock::now()); }

std::string new_record_id() {
  unsigned char b[16];
  std::size_t got = 0;
  while (got < sizeof b) {
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on until all 16 are there.
    const ssize_t r = ::getrandom(b + got, sizeof b - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return {};
    }
    got += static_cast<std::size_t>(r);
  }
  // Sets the UUID version and variant bits: 0xff becomes 0x4f here and 0xbf below.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  std::string hex;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) hex += '-';
    hex += fmt::format("{:02x}", b[i]);
  }
  return hex;
}

std::string host_name() {
  // The zeroed last byte is never offered to gethostname, so the name stays terminated.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || !name[0]) return "unknown";
  return utf8::lossy(name);
}

std::string device_id(std::string_view host, std::string_view platform) {
  const std::string input = std::string(host) + std::string(platform);
  unsigned char d[32];
  unsigned int n = 0;
  EVP_Digest(input.data(), input.size(), d, &n, EVP_sha256(), nullptr);
  std::string out;
  for (int i = 0; i < 8; ++i) out += fmt::format("{:02x}", d[i]);
  return out;
}

}  // namespace marvolt::sync
