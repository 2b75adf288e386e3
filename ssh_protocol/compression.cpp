/*
 * Runs SSH payloads through zlib, with one long-lived stream per direction kept in a slot.
 * init_compress and init_decompress create, rewind or empty the slot, and must run before the
 * first packet that is to be compressed. compress_packet and decompress_packet then feed one
 * payload at a time into that stream, so packets must pass in wire order: later ones refer back to
 * data of earlier ones. An empty slot means no compression.
 */
#include "ssh_protocol/compression.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace vaska {

// zlib's internal state points back to its z_stream, so the object must stay at one address; the
// slot's pointer ensures that. A failed setup is kept in ok_ and reported by the first
// compress_packet.
class Compressor {
 public:
  Compressor() {
    // Zeroed allocator fields make zlib use its default allocator, and a null state makes
    // deflateEnd harmless after a failed init.
    std::memset(&z_, 0, sizeof z_);
    ok_ = deflateInit2(&z_, 1, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Compressor() { deflateEnd(&z_); }
  // Once false, ok_ stays false: a stream that failed to start is not revived by a key exchange.
  void reset() { ok_ = ok_ && deflateReset(&z_) == Z_OK; }
  z_stream z_;
  bool ok_ = false;
};

class Decompressor {
 public:
  Decompressor() {
    std::memset(&z_, 0, sizeof z_);
    ok_ = inflateInit2(&z_, 15) == Z_OK;
  }
  ~Decompressor() { inflateEnd(&z_); }
  void reset() { ok_ = ok_ && inflateReset(&z_) == Z_OK; }
  z_stream z_;
  bool ok_ = false;
};

void CompressorDeleter::operator()(Compressor* c) const { delete c; }
void DecompressorDeleter::operator()(Decompressor* d) const { delete d; }

CompressionKind compression_from_name(std::string_view name) {
  if (name == "zlib") return CompressionKind::Zlib;
  if (name == "zlib@openssh.com") return CompressionKind::DelayedZlib;
  return CompressionKind::None;
}

std::string_view compression_kind_name(CompressionKind k) {
  switch (k) {
    case CompressionKind::None: return "None";
    case CompressionKind::Zlib: return "Zlib";
    case CompressionKind::DelayedZlib: return "DelayedZlib";
  }
  return "None";
}

void init_compress(CompressionKind kind, CompressorSlot& slot) {
  if (!is_compressed(kind)) {
    slot.reset();
    return;
  }
  if (slot) slot->reset();
  else slot.reset(new Compressor());
}

void init_decompress(CompressionKind kind, DecompressorSlot& slot) {
  if (!is_compressed(kind)) {
    slot.reset();
    return;
  }
  if (slot) slot->reset();
  else slot.reset(new Decompressor());
}

std::expected<std::span<const std::uint8_t>, TransportError> compress_packet(CompressorSlot& slot,
                                                                             std::span<const std::uint8_t> payload,
                                                                             SecureBuffer& out) {
  if (!slot) return payload;
  z_stream& z = slot->z_;
  if (!slot->ok_) return std::unexpected(TransportError(TransportErrc::Compress));
  out.clear();
  out.resize_uninitialized(payload.size() + 10);
  z.next_in = const_cast<Bytef*>(payload.data());
  z.avail_in = static_cast<uInt>(payload.size());
  std::size_t produced = 0;
  for (;;) {
    // Growing may move the buffer, so the output pointer is worked out again on each pass.
    z.next_out = out.data() + produced;
    z.avail_out = static_cast<uInt>(out.size() - produced);
    const int rc = deflate(&z, Z_PARTIAL_FLUSH);
    produced = out.size() - z.avail_out;
    // Z_BUF_ERROR only says that no progress was possible, as when the previous pass filled the
    // buffer exactly and nothing is left, or for an empty payload after a flush.
    if (rc != Z_OK && rc != Z_BUF_ERROR) return std::unexpected(TransportError(TransportErrc::Compress));
    if (z.avail_out == 0) {
      // Out of room: there may be more output. Grow and go on with the rest of the input.
      out.resize_uninitialized(out.size() * 2);
      continue;
    }
    break;
  }
  out.truncate(produced);
  return out.span();
}

std::expected<std::span<const std::uint8_t>, TransportError> decompress_packet(DecompressorSlot& slot,
                                                                               std::span<const std::uint8_t> payload,
                                                                               SecureBuffer& out,
                                                                               std::size_t max_output) {
  if (!slot) return payload;
  z_stream& z = slot->z_;
  const TransportError error(TransportErrc::Decompress, "deflate decompression error");
  if (!slot->ok_) return std::unexpected(error);
  out.clear();
  out.resize_uninitialized(std::max<std::size_t>(payload.size(), 64));
  z.next_in = const_cast<Bytef*>(payload.data());
  z.avail_in = static_cast<uInt>(payload.size());
  std::size_t produced = 0;
  for (;;) {
    z.next_out = out.data() + produced;
    z.avail_out = static_cast<uInt>(out.size() - produced);
    const int rc = inflate(&z, Z_NO_FLUSH);
    produced = out.size() - z.avail_out;
    if (rc == Z_NEED_DICT)
      return std::unexpected(TransportError(TransportErrc::Decompress, "deflate decompression error: requires a dictionary"));
    if (rc == Z_DATA_ERROR || rc == Z_STREAM_ERROR || rc == Z_MEM_ERROR) return std::unexpected(error);
    if (produced > max_output) return std::unexpected(error);
    if (rc == Z_STREAM_END) break;
    if (z.avail_out == 0) {
      // Output full: there may be more. Grow, but never past the cap (+1 to see it crossed).
      if (out.size() > max_output) return std::unexpected(error);
      // With the default cap, 64 bytes double up to 524288, then grow to 524289. Output of exactly
      // 524288 leaves that last byte free and passes; one byte more fills it and fails the check
      // above.
      out.resize_uninitialized(std::min(out.size() * 2, max_output + 1));
      continue;
    }
    break;  // all input used, output not full: this packet's piece is done
  }
  out.truncate(produced);
  return out.span();
}

}  // namespace vaska
