// The binary packet framing before any key (the clear opener): lengths, padding and the
// packet bounds, over a stream cut into reads by the first byte. Checks: every road a read
// may take (copied, received in place, opened where it lies) and every cut give the same
// packets and the same failure; no payload exceeds the packet bound. With the second byte
// odd, the rest is a list of payloads (a length byte before each) that the clear sealer
// frames: they must all come back as they were.
#include "ssh_protocol/packet.hpp"

#include "ssh_stream.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

using namespace vaska;
using fuzzing::Road;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const unsigned seed = data[0];
  std::span<const std::uint8_t> rest(data + 2, size - 2);
  std::vector<std::string> sent;
  SecureBuffer framed_stream;
  if (data[1] & 1) {
    auto sealer = clear_sealer();
    PacketBuffer out;
    while (!rest.empty()) {
      const std::size_t n = std::min<std::size_t>(rest[0], rest.size() - 1);
      const auto payload = rest.subspan(1, n);
      sealer->write_packet(payload, out);
      sent.push_back("P" + std::string(payload.begin(), payload.end()));
      rest = rest.subspan(1 + n);
    }
    sent.push_back("end");
    framed_stream = std::move(out.packet_data);
    rest = framed_stream.span();
  }
  auto opener = clear_opener();
  const auto whole = fuzzing::read_packets(rest, *opener, seed, Road::Feed, true);
  for (Road road : {Road::Feed, Road::PrepareCommit, Road::InPlace}) {
    if (fuzzing::read_packets(rest, *opener, seed, road, false) != whole) __builtin_trap();
  }
  if (fuzzing::read_packets(rest, *opener, seed, Road::InPlace, true) != whole) __builtin_trap();
  if (!sent.empty() && whole != sent) __builtin_trap();
  return 0;
}
