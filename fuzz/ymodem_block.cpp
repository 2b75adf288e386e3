// decode_block and parse_file_info_block: a block read from the line encodes back to the
// bytes it came from, and block 0 reads to a valid UTF-8 name or to nothing.
#include "runtime/utf8.hpp"
#include "ymodem/block.hpp"

#include <cstdlib>
#include <span>

using namespace marvolt;
using namespace marvolt::ymodem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> in(data, size);
  for (bool crc : {true, false}) {
    const auto b = decode_block(in, crc);
    if (!b) continue;
    if (b->data.size() != (b->is_1k ? 1024u : 128u)) std::abort();
    const Bytes again = encode_block(*b, crc);
    if (again.size() > in.size() || !std::equal(again.begin(), again.end(), in.begin())) std::abort();
    if (auto info = parse_file_info_block(*b)) {
      if (info->name.empty() || !utf8::is_valid(info->name) || (!info->size_known && info->size != 0)) std::abort();
      // What we would announce for it reads back the same.
      const auto ours = parse_file_info_block(make_file_info_block(info->name, info->size));
      if (!ours || ours->size != info->size || !ours->size_known) std::abort();
    }
  }
  return 0;
}
