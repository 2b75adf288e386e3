#pragma once
// YMODEM blocks: SOH blocks of 128 data bytes and STX blocks of 1024, each with its number,
// the number's complement and a check (CRC-16 high byte first, or a one-byte sum), and the
// file-information payload of block 0. Pure functions on byte buffers.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::ymodem {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t SOH = 0x01;
inline constexpr std::uint8_t STX = 0x02;
inline constexpr std::uint8_t EOT = 0x04;
inline constexpr std::uint8_t ACK = 0x06;
inline constexpr std::uint8_t NAK = 0x15;
inline constexpr std::uint8_t CAN = 0x18;
inline constexpr std::uint8_t CRC_REQUEST = 'C';
inline constexpr std::uint8_t PAD = 0x1A;
inline constexpr std::size_t kCancelCount = 5;

struct YmodemBlock {
  Bytes data;
  bool is_1k = false;
  std::uint8_t number = 0;
  friend bool operator==(const YmodemBlock&, const YmodemBlock&) = default;
};

// The block's wire bytes: the data length plus 5 with CRC-16, plus 4 with the checksum.
Bytes encode_block(const YmodemBlock& block, bool use_crc);
// The block at the start of `bytes` (bytes after it are ignored), or the fault's text.
std::expected<YmodemBlock, std::string> decode_block(std::span<const std::uint8_t> bytes, bool use_crc);
std::uint8_t checksum(std::span<const std::uint8_t> bytes);

// Block 0: the name's bytes, NUL, the size in decimal, NUL fill. An SOH block of 128 bytes
// when that fits, else an STX block of 1024; a name too long even for that is cut on a
// character boundary (the size always stays whole).
YmodemBlock make_file_info_block(std::string_view name, std::uint64_t size);

struct FileInfoBlock {
  std::string name;
  std::uint64_t size = 0;
  bool size_known = false;  // the size field held a readable number
  friend bool operator==(const FileInfoBlock&, const FileInfoBlock&) = default;
};
// None for a block that is not numbered 0, and for the end-of-batch block (empty name).
std::optional<FileInfoBlock> parse_file_info_block(const YmodemBlock& block);

}  // namespace marvolt::ymodem
