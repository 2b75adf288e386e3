// parse_subpacket: a subpacket read from the peer's bytes re-encodes to one that reads the
// same, it never takes more than the buffer, and the resumable scanner fed the bytes in
// pieces finds what one parse of the whole finds.
#include "zmodem/subpacket.hpp"

#include "cuts.hpp"

#include <cstdlib>
#include <span>

using namespace marvolt::zmodem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool crc32 = data[0] & 1;
  const std::span<const std::uint8_t> stream(data + 1, size - 1);
  const auto whole = parse_subpacket(crc32, stream);
  using K = SubpacketParseResult::Kind;
  if (whole.kind == K::Found) {
    const auto& p = whole.packet;
    if (p.consumed > stream.size() || p.data.size() > p.consumed) std::abort();
    for (bool ctrl : {false, true}) {
      const Bytes again = crc32 ? encode_subpacket_crc32(p.data, p.end, ctrl) : encode_subpacket_crc16(p.data, p.end, ctrl);
      const auto back = parse_subpacket(crc32, again);
      if (back.kind != K::Found || back.packet.data != p.data || back.packet.end != p.end ||
          back.packet.consumed != again.size()) {
        std::abort();
      }
    }
  }
  // The same bytes arriving in pieces, each scan seeing the buffer grown so far.
  SubpacketScanner scanner(crc32);
  fuzzing::Cuts cuts(stream, data[0] >> 1, false);
  std::size_t have = 0;
  SubpacketParseResult last;
  while (auto piece = cuts.next()) {
    have += piece->size();
    last = scanner.scan(stream.first(have));
    if (last.kind == K::Found) break;
  }
  if (whole.kind == K::Found) {
    if (last.kind != K::Found || last.packet.data != whole.packet.data || last.packet.consumed != whole.packet.consumed) {
      std::abort();
    }
  } else if (last.kind == K::Found) {
    std::abort();  // a prefix cannot hold a subpacket the whole does not
  }
  return 0;
}
