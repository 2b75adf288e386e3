// TerminalDecoder over arbitrary session output. The first byte picks the encoding, the
// second the way the stream is cut; the rest is the stream. The decoder never fails, gives
// well-formed UTF-8, and cut into chunks gives the same text as in one chunk.
#include "runtime/utf8.hpp"
#include "session/terminal_encoding.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {
constexpr const char* kEncodings[] = {"utf-8",     "gbk",    "gb2312",    "gb18030", "big5",
                                      "euc-jp",    "shift_jis", "euc-kr", "iso-8859-1"};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using marvolt::session::TerminalDecoder;
  if (size < 2) return 0;
  const char* encoding = kEncodings[data[0] % std::size(kEncodings)];
  const unsigned cut = data[1];
  const std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);

  auto whole_decoder = TerminalDecoder::create(encoding);
  auto cut_decoder = TerminalDecoder::create(encoding);
  if (!whole_decoder || !cut_decoder) std::abort();
  const std::string whole = whole_decoder->decode(stream, true);

  // Chunk lengths from 1 to 16, walking through the cut byte's bits.
  std::string pieces;
  std::size_t at = 0;
  unsigned step = cut;
  while (at < stream.size()) {
    const std::size_t n = std::min<std::size_t>(1 + (step & 15), stream.size() - at);
    step = (step >> 1) | ((step & 1) << 7);
    pieces += cut_decoder->decode(stream.substr(at, n), false);
    at += n;
  }
  pieces += cut_decoder->decode({}, true);

  if (!marvolt::utf8::is_valid(whole)) std::abort();
  if (pieces != whole) std::abort();
  return 0;
}
