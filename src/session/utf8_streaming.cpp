#include "session/utf8_streaming.hpp"

#include "session/charset.hpp"

namespace marvolt::session {

std::string decode_utf8_streaming(std::vector<std::uint8_t>& pending, std::string_view chunk) {
  // The decoder starts clean and reads the pending bytes first, as one work buffer would.
  CharsetDecoder decoder(Charset::Utf8);
  std::string out;
  if (!pending.empty()) {
    const std::string held(pending.begin(), pending.end());
    pending.clear();
    out.reserve(held.size() + chunk.size() + 4);
    decoder.decode(held, false, out);
  }
  decoder.decode(chunk, false, out);
  const std::string_view tail = decoder.held();
  pending.assign(tail.begin(), tail.end());
  return out;
}

}  // namespace marvolt::session
