// decode_utf8_streaming over arbitrary local-terminal output cut at offsets from the input:
// well-formed UTF-8 out, at most three bytes pending, and the same text as utf8::lossy of
// the stream once the bytes still pending are flushed.
#include "runtime/utf8.hpp"
#include "session/utf8_streaming.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const unsigned cut = data[0];
  const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::uint8_t> pending;
  std::string text;
  std::size_t at = 0;
  unsigned step = cut;
  while (at < stream.size()) {
    const std::size_t n = std::min<std::size_t>(1 + (step & 31), stream.size() - at);
    step = (step >> 1) | ((step & 1) << 7);
    text += marvolt::session::decode_utf8_streaming(pending, stream.substr(at, n));
    if (pending.size() > 3) std::abort();
    at += n;
  }
  if (!marvolt::utf8::is_valid(text)) std::abort();
  text += marvolt::utf8::lossy(std::string(pending.begin(), pending.end()));
  if (text != marvolt::utf8::lossy(stream)) std::abort();
  return 0;
}
