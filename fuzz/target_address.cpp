// parse_target_address: any UTF-8 text gives a host and port or one of the two error texts; the
// host is part of the text and holds no userinfo; parsing "host:port" (or "[host]:port")
// written back from a result gives that result again.
#include "runtime/utf8.hpp"
#include "session/ssh/tunnel/target_address.hpp"

#include <cstdlib>
#include <string>

using namespace marvolt::session::ssh::tunnel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint16_t default_port = static_cast<std::uint16_t>((data[0] << 8) | data[1]);
  // Callers hand it text (request lines and headers are decoded first), so it gets text.
  const std::string text = marvolt::utf8::lossy(std::string_view(reinterpret_cast<const char*>(data + 2), size - 2));
  const auto r = parse_target_address(text, default_port);
  if (!r) {
    if (r.error() != kTargetEmpty && r.error() != kPortInvalid) std::abort();
    return 0;
  }
  if (text.find(r->host) == std::string::npos) std::abort();
  if (r->host.find('@') != std::string::npos) std::abort();
  // A plain host (no colon, slash or bracket, nothing to trim) written with its port reads back.
  if (!r->host.empty() && r->host.find_first_of(":/[]") == std::string::npos && marvolt::utf8::trim(r->host) == r->host) {
    const auto back = parse_target_address(r->host + ":" + std::to_string(r->port), 1);
    if (!back || !(*back == *r)) std::abort();
  }
  return 0;
}
