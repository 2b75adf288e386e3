// Socks5Handshake: whatever a client sends, and however it is cut into reads, the server
// writes and decides exactly what it does for the whole stream, holds no more than one
// message plus what is fed, and a CONNECT target it gives is well formed.
#include "runtime/utf8.hpp"
#include "session/ssh/tunnel/socks5.hpp"

#include <cstdlib>
#include <span>
#include <vector>

using namespace marvolt::session::ssh::tunnel;

namespace {

struct Outcome {
  std::vector<std::uint8_t> written;
  Socks5Event::Kind end = Socks5Event::Kind::NeedMore;
  std::string error;
  TargetAddress target;
  std::vector<std::uint8_t> rest;  // what the target gets: the leftover and everything fed after
};

Outcome run(std::span<const std::uint8_t> stream, unsigned seed, bool whole) {
  Socks5Handshake h;
  Outcome out;
  std::size_t at = 0;
  unsigned state = seed * 2654435761u + 1;
  for (;;) {
    auto ev = h.next();
    if (ev.kind == Socks5Event::Kind::NeedMore) {
      if (at == stream.size()) return out;
      state = state * 1103515245u + 12345u;
      const std::size_t len = whole ? stream.size() : std::min<std::size_t>(stream.size() - at, 1 + (state >> 16) % 40);
      h.feed(stream.subspan(at, len));
      at += len;
      if (h.pending() > 300 + len) std::abort();
      continue;
    }
    out.written.insert(out.written.end(), ev.reply.begin(), ev.reply.end());
    if (ev.kind == Socks5Event::Kind::Send) continue;
    out.end = ev.kind;
    out.error = ev.error;
    out.target = ev.target;
    if (ev.kind == Socks5Event::Kind::Connect) {
      const auto left = h.leftover();
      out.rest.assign(left.begin(), left.end());
      out.rest.insert(out.rest.end(), stream.begin() + static_cast<std::ptrdiff_t>(at), stream.end());
    }
    return out;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::span<const std::uint8_t> stream(data + 1, size - 1);
  const Outcome whole = run(stream, 0, true);
  const Outcome pieces = run(stream, data[0], false);
  if (whole.written != pieces.written || whole.end != pieces.end || whole.error != pieces.error ||
      !(whole.target == pieces.target) || whole.rest != pieces.rest)
    std::abort();
  if (whole.end == Socks5Event::Kind::Connect) {
    if (whole.target.host.empty() || whole.target.host.size() > 255 * 3 || !marvolt::utf8::is_valid(whole.target.host)) std::abort();
  }
  if (whole.written.size() > 12) std::abort();  // at most a method selection and one reply
  return 0;
}
