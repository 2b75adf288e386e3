#pragma once
// Payload compression (zlib format, deflate level 1, 32 KiB window, partial flush; one
// continuous stream per direction).
//
// When each direction starts (the run loop decides, from the negotiated kind):
//   CompressionKind::Zlib        ("zlib")             from the first packet under the new
//                                keys: init_compress/init_decompress when NEWKEYS installs
//                                the keys of the first exchange (RFC 4253).
//   CompressionKind::DelayedZlib ("zlib@openssh.com") only after user authentication:
//                                init_decompress on SSH_MSG_USERAUTH_SUCCESS, init_compress
//                                once everything sealed before it has been written.
// Each key exchange starts a running stream afresh (RFC 4253 section 6.2), in each direction
// at its NEWKEYS. A failed decompression, and an inflated payload above kMaxInflatedPayload,
// are errors that end the connection.

#include "ssh_protocol/secure_buffer.hpp"
#include "ssh_protocol/transport_error.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>

namespace vaska {

enum class CompressionKind : std::uint8_t { None, Zlib, DelayedZlib };

// "zlib" -> Zlib, "zlib@openssh.com" -> DelayedZlib, anything else -> None.
CompressionKind compression_from_name(std::string_view name);
inline bool is_compressed(CompressionKind k) { return k != CompressionKind::None; }
std::string_view compression_kind_name(CompressionKind k);  // "None", "Zlib", "DelayedZlib"

// Cap on the bytes one received payload may inflate to.
inline constexpr std::size_t kMaxInflatedPayload = 524'288;

class Compressor;
class Decompressor;
struct CompressorDeleter { void operator()(Compressor*) const; };
struct DecompressorDeleter { void operator()(Decompressor*) const; };
using CompressorSlot = std::unique_ptr<Compressor, CompressorDeleter>;
using DecompressorSlot = std::unique_ptr<Decompressor, DecompressorDeleter>;

// Zlib kinds: a fresh stream (created, or the existing one reset); None: slot emptied.
void init_compress(CompressionKind kind, CompressorSlot& slot);
void init_decompress(CompressionKind kind, DecompressorSlot& slot);

// With an empty slot the payload comes back unchanged and `out` is not touched; otherwise
// the result views `out` (valid until its next use).
std::expected<std::span<const std::uint8_t>, TransportError> compress_packet(
    CompressorSlot& slot, std::span<const std::uint8_t> payload, SecureBuffer& out);
std::expected<std::span<const std::uint8_t>, TransportError> decompress_packet(
    DecompressorSlot& slot, std::span<const std::uint8_t> payload, SecureBuffer& out,
    std::size_t max_output = kMaxInflatedPayload);

}  // namespace vaska
