// Opening packets under each cipher and MAC family, with keys derived from a fixed test
// secret (the first byte picks the family). The second byte picks the input's form and the
// cuts:
//   0  the rest is ciphertext as a peer might send it: no packet may ever come out;
//   1  the rest is a list of payloads (a length byte before each), sealed, then damaged at
//      the places the list's tail names: the packets before the first damaged one come
//      back exactly, and nothing after it;
//   2  the rest is the plain text of one packet after its length field (padding length,
//      payload, padding), sealed as it is: it opens only when its padding is right, and
//      then to the payload it holds.
// Every road a read takes (copied, received in place, opened where it lies) gives the same.
#include "ssh_protocol/cipher.hpp"
#include "ssh_protocol/kex.hpp"
#include "ssh_protocol/mac.hpp"
#include "ssh_protocol/wire.hpp"

#include "ssh_stream.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

using namespace vaska;
using fuzzing::Road;

namespace {

struct Family {
  std::string cipher, mac;
};

const std::vector<Family>& families() {
  static const std::vector<Family> all = [] {
    std::vector<Family> out;
    for (auto c : cipher_algorithm_names()) {
      if (c == "clear" || c == "none") continue;
      if (!find_cipher(c)->uses_mac()) {
        out.push_back({std::string(c), "none"});
        continue;
      }
      for (auto m : mac_algorithm_names())
        if (m != "none") out.push_back({std::string(c), std::string(m)});
    }
    return out;
  }();
  return all;
}

// The server's sealer and the client's opener of one family, from a fixed secret.
TransportKeys keys_for(const Family& f, bool server) {
  static const std::array<std::uint8_t, 32> k{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                             17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
  static const std::array<std::uint8_t, 32> h{0x48};
  Names names;
  names.client_cipher = names.server_cipher = f.cipher;
  names.client_mac = names.server_mac = f.mac;
  auto keys = derive_transport_keys(HashAlg::Sha256, std::span<const std::uint8_t>(k), h, h, names, server);
  if (!keys) __builtin_trap();
  return std::move(*keys);
}

std::vector<std::string> read_everywhere(std::span<const std::uint8_t> stream, const Family& f, unsigned seed) {
  auto opener = [&] { return std::move(keys_for(f, false).remote_to_local); };
  const auto whole = fuzzing::read_packets(stream, *opener(), seed, Road::Feed, true);
  for (Road road : {Road::Feed, Road::PrepareCommit, Road::InPlace}) {
    if (fuzzing::read_packets(stream, *opener(), seed, road, false) != whole) __builtin_trap();
  }
  return whole;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const Family& family = families()[data[0] % families().size()];
  const unsigned form = data[1] % 3, seed = data[1] / 3;
  std::span<const std::uint8_t> rest(data + 2, size - 2);
  auto sealer = std::move(keys_for(family, true).local_to_remote);
  PacketBuffer out;

  if (form == 0) {
    for (const auto& e : read_everywhere(rest, family, seed))
      if (e.starts_with("P")) __builtin_trap();  // a forged packet came through
    return 0;
  }

  if (form == 1) {
    std::vector<std::string> sent;
    std::vector<std::size_t> ends;  // where each packet ends in the stream
    while (!rest.empty() && rest[0] != 0xFF) {
      const std::size_t n = std::min<std::size_t>(rest[0], rest.size() - 1);
      sealer->write_packet(rest.subspan(1, n), out);
      sent.push_back("P" + std::string(rest.begin() + 1, rest.begin() + 1 + n));
      ends.push_back(out.packet_data.size());
      rest = rest.subspan(1 + n);
    }
    SecureBuffer stream = out.packet_data;
    // After 0xFF: places to damage, two bytes each (offset, xor).
    if (!rest.empty()) rest = rest.subspan(1);
    for (; rest.size() >= 2 && stream.size() > 0; rest = rest.subspan(2)) stream[(rest[0] * 251u) % stream.size()] ^= rest[1];
    std::size_t first_damaged = sent.size();
    for (std::size_t at = 0; at < stream.size(); ++at) {
      if (stream[at] == out.packet_data[at]) continue;
      first_damaged = 0;
      while (ends[first_damaged] <= at) ++first_damaged;
      break;
    }
    const auto got = read_everywhere(stream.span(), family, seed);
    for (std::size_t i = 0; i < first_damaged; ++i)
      if (i >= got.size() || got[i] != sent[i]) __builtin_trap();
    if (first_damaged == sent.size()) {
      if (got.size() != sent.size() + 1 || got.back() != "end") __builtin_trap();
    } else {
      if (got.size() != first_damaged + 1 || got.back().starts_with("P")) __builtin_trap();
    }
    return 0;
  }

  // One packet's plain text, framed to the family's blocks, sealed as it is.
  auto probe = std::move(keys_for(family, false).remote_to_local);
  const std::size_t block = probe->block_size();
  const std::size_t outside = probe->length_outside_blocks() ? 0 : 4;
  std::size_t length = std::max<std::size_t>(rest.size(), 5);
  while ((length + outside) % block != 0 || 4 + length < probe->length_prefix_size()) ++length;
  std::vector<std::uint8_t> packet(4 + length + sealer->tag_length());
  store_u32(packet.data(), static_cast<std::uint32_t>(length));
  std::copy(rest.begin(), rest.end(), packet.begin() + 4);
  sealer->seal_packet(0, std::span(packet).first(4 + length), std::span(packet).subspan(4 + length));
  const auto got = read_everywhere(packet, family, seed);
  const std::size_t padding = rest.empty() ? 0 : rest[0];
  const bool well_formed = padding >= 4 && padding < length;
  if (well_formed != got[0].starts_with("P")) __builtin_trap();
  if (well_formed) {
    std::vector<std::uint8_t> sent(length, 0);
    std::copy(rest.begin(), rest.end(), sent.begin());
    if (got[0] != "P" + std::string(sent.begin() + 1, sent.end() - padding)) __builtin_trap();
  }
  return 0;
}
