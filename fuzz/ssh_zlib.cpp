// Payload decompression with its per-packet cap (the first byte: the form and the cap).
// Even: the rest is a list of received payloads (a length byte before each) inflated in one
// stream until one fails (the connection then ends): none inflates past the cap. Odd: the rest is a list of payloads our compressor deflates and the
// decompressor inflates, with both streams restarted where a payload's length byte is 0xFF
// (a key exchange): each comes back as it was.
#include "ssh_protocol/compression.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

using namespace vaska;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool round_trip = data[0] & 1;
  const std::size_t cap = (data[0] & 2) ? std::size_t{data[0]} * 64 : kMaxInflatedPayload;
  std::span<const std::uint8_t> rest(data + 1, size - 1);
  const CompressionKind kind = (data[0] & 4) ? CompressionKind::DelayedZlib : CompressionKind::Zlib;
  DecompressorSlot inflater;
  CompressorSlot deflater;
  init_decompress(kind, inflater);
  init_compress(kind, deflater);
  SecureBuffer inflated, deflated;
  while (!rest.empty()) {
    const bool restart = rest[0] == 0xFF;
    const std::size_t n = std::min<std::size_t>(restart ? 0 : rest[0], rest.size() - 1);
    const auto payload = rest.subspan(1, n);
    rest = rest.subspan(1 + n);
    if (round_trip) {
      if (restart) {
        init_compress(kind, deflater);
        init_decompress(kind, inflater);
        continue;
      }
      auto packed = compress_packet(deflater, payload, deflated);
      if (!packed) __builtin_trap();
      auto back = decompress_packet(inflater, *packed, inflated);
      if (!back || !std::equal(back->begin(), back->end(), payload.begin(), payload.end())) __builtin_trap();
      continue;
    }
    auto out = decompress_packet(inflater, payload, inflated, cap);
    if (!out) break;
    if (out->size() > cap) __builtin_trap();
  }
  return 0;
}
