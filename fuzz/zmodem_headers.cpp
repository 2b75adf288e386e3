// The ZMODEM header parsers and zdle_decode: whatever the peer sends, a parse takes no more
// than it was given, a header it reads encodes back to one that reads the same, and
// decoding never reads past the input.
#include "zmodem/header.hpp"

#include <cstdlib>
#include <span>

using namespace marvolt::zmodem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::span<const std::uint8_t> in(data + 2, size - 2);
  const bool escape_ctrl = data[0] & 1;
  for (int which = 0; which < 3; ++which) {
    const auto r = which == 0 ? parse_hex_header(in) : which == 1 ? parse_bin16_header(in) : parse_bin32_header(in);
    if (r.kind != HeaderParseResult::Kind::Ok) continue;
    if (r.consumed > in.size() || static_cast<std::uint8_t>(r.header.frame_type) >= kFrameTypeCount) std::abort();
    // Encoded again in every encoding, the header reads back the same.
    for (auto enc : {HeaderEncoding::Hex, HeaderEncoding::Bin16, HeaderEncoding::Bin32}) {
      const Bytes again = encode_header(r.header, enc, escape_ctrl);
      const auto body = std::span(again).subspan(enc == HeaderEncoding::Hex ? 4 : 3);
      const auto back = enc == HeaderEncoding::Hex     ? parse_hex_header(body)
                        : enc == HeaderEncoding::Bin16 ? parse_bin16_header(body)
                                                       : parse_bin32_header(body);
      if (back.kind != HeaderParseResult::Kind::Ok || back.header != r.header || back.consumed != body.size()) std::abort();
    }
  }
  const std::size_t start = data[1] % (in.size() + 1);
  const std::size_t n = data[0] % 64;
  if (auto d = zdle_decode(in, start, n)) {
    if (d->bytes.size() != n || start + d->consumed > in.size() || d->consumed < n || d->consumed > 2 * n) std::abort();
  }
  return 0;
}
