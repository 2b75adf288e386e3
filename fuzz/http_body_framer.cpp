// HttpBodyFramer: however the client's bytes are cut, the body let through is the same
// prefix of the stream, ends at the same place, and is refused at the same point; a length
// body is exactly its length.
#include "session/ssh/tunnel/http_proxy_codec.hpp"

#include <cstdlib>
#include <span>
#include <string>

using namespace marvolt::session::ssh::tunnel;

namespace {

struct Framed {
  std::size_t forwarded = 0;
  bool done = false;
  bool error = false;
};

Framed frame(BodyFraming f, std::span<const std::uint8_t> stream, std::size_t step) {
  HttpBodyFramer framer(f);
  Framed out;
  for (std::size_t at = 0; at < stream.size(); at += step) {
    const auto piece = stream.subspan(at, std::min(step, stream.size() - at));
    const auto s = framer.feed(piece);
    if (s.forward > piece.size()) std::abort();
    out.forwarded += s.forward;
    if (s.error) {
      out.error = true;
      return out;
    }
    if (s.done) {
      if (s.forward < piece.size() && !framer.done()) std::abort();
      break;
    }
    if (s.forward != piece.size()) std::abort();  // all of a piece is body until the end
  }
  out.done = framer.done();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  BodyFraming f;
  f.kind = data[0] % 3 == 0 ? BodyFraming::Kind::Chunked : data[0] % 3 == 1 ? BodyFraming::Kind::Length : BodyFraming::Kind::None;
  f.length = data[1];
  const std::span<const std::uint8_t> stream(data + 3, size - 3);
  const Framed whole = frame(f, stream, stream.size() + 1);
  const Framed pieces = frame(f, stream, 1 + data[2] % 17);
  if (whole.done != pieces.done || whole.error != pieces.error) std::abort();
  if (!whole.error && whole.forwarded != pieces.forwarded) std::abort();
  if (f.kind == BodyFraming::Kind::Length && whole.forwarded != std::min<std::size_t>(f.length, stream.size())) std::abort();
  if (f.kind == BodyFraming::Kind::None && (whole.forwarded != 0 || !whole.done)) std::abort();
  return 0;
}
