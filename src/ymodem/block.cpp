/*
 * Turns YMODEM blocks into wire bytes and back, and packs or reads the name and size carried by
 * block 0. Encoder and decoder share one layout (start byte, number, complement, data, check), so
 * both ends must use the same use_crc. A decoded block still holds its padding;
 * parse_file_info_block then reads the payload of block 0. No state is kept between calls.
 */
#include "ymodem/block.hpp"

#include "runtime/crc.hpp"
#include "runtime/files.hpp"
#include "runtime/utf8.hpp"

#include <fmt/format.h>

#include <charconv>

namespace marvolt::ymodem {

// Only the low eight bits of the sum are kept: 128 bytes of 'a' (97) add up to 0x3080, giving
// 0x80.
std::uint8_t checksum(std::span<const std::uint8_t> bytes) {
  unsigned sum = 0;
  for (std::uint8_t b : bytes) sum += b;
  return static_cast<std::uint8_t>(sum);
}

// The start byte follows is_1k, not the data's length, so the caller supplies exactly 128 or 1024
// bytes.
Bytes encode_block(const YmodemBlock& block, bool use_crc) {
  Bytes out;
  out.reserve(block.data.size() + 5);
  out.push_back(block.is_1k ? STX : SOH);
  out.push_back(block.number);
  out.push_back(static_cast<std::uint8_t>(255 - block.number));
  out.insert(out.end(), block.data.begin(), block.data.end());
  if (use_crc) {
    const std::uint16_t crc = crc::crc16_xmodem(block.data);
    out.push_back(static_cast<std::uint8_t>(crc >> 8));
    out.push_back(static_cast<std::uint8_t>(crc));
  } else {
    out.push_back(checksum(block.data));
  }
  return out;
}

std::expected<YmodemBlock, std::string> decode_block(std::span<const std::uint8_t> bytes, bool use_crc) {
  if (bytes.empty()) return std::unexpected(std::string("空数据"));
  std::size_t size;
  if (bytes[0] == SOH) size = 128;
  else if (bytes[0] == STX) size = 1024;
  else return std::unexpected(fmt::format("无效的起始字符: 0x{:02X}", bytes[0]));
  const std::size_t need = size + 4 + (use_crc ? 1 : 0);
  if (bytes.size() < need) return std::unexpected(fmt::format("数据长度不足: {} < {}", bytes.size(), need));
  // Two bytes add up to at most 510, so only the true complement gives 255: 5 pairs with 0xFA
  // alone.
  if (static_cast<std::uint8_t>(bytes[1] + bytes[2]) != 255) return std::unexpected(std::string("块号校验失败"));
  const auto data = bytes.subspan(3, size);
  if (use_crc) {
    const std::uint16_t got = static_cast<std::uint16_t>(bytes[size + 3] << 8 | bytes[size + 4]);
    const std::uint16_t want = crc::crc16_xmodem(data);
    if (got != want) return std::unexpected(fmt::format("CRC-16 校验失败: 收到 0x{:04X}, 计算 0x{:04X}", got, want));
  } else {
    const std::uint8_t want = checksum(data);
    if (bytes[size + 3] != want) {
      return std::unexpected(fmt::format("Checksum 校验失败: 收到 0x{:02X}, 计算 0x{:02X}", bytes[size + 3], want));
    }
  }
  return YmodemBlock{Bytes(data.begin(), data.end()), bytes[0] == STX, bytes[1]};
}

YmodemBlock make_file_info_block(std::string_view name, std::uint64_t size) {
  const std::string digits = fmt::format("{}", size);
  // The 1 is the NUL after the name. With five digits a name of 123 bytes needs 129 and moves to
  // the large block.
  const bool fits_small = name.size() + 1 + digits.size() <= 128;
  const std::size_t length = fits_small ? 128 : 1024;
  const std::string shown = files::cut_utf8(name, length - 1 - digits.size());
  YmodemBlock block;
  block.is_1k = !fits_small;
  block.data.assign(shown.begin(), shown.end());
  block.data.push_back(0);
  block.data.insert(block.data.end(), digits.begin(), digits.end());
  block.data.resize(length, 0);
  return block;
}

std::optional<FileInfoBlock> parse_file_info_block(const YmodemBlock& block) {
  if (block.number != 0 || block.data.empty()) return std::nullopt;
  const std::string_view all(reinterpret_cast<const char*>(block.data.data()), block.data.size());
  const auto nul = all.find('\0');
  if (nul == std::string_view::npos || nul == 0) return std::nullopt;
  FileInfoBlock info;
  info.name = utf8::lossy(all.substr(0, nul));
  std::string_view field = all.substr(nul + 1);
  // The view's length is given as 2 because the literal would otherwise end at its NUL. In "42
  // 13371337" the size is "42".
  field = field.substr(0, field.find_first_of(std::string_view("\0 ", 2)));
  const std::string decoded = utf8::lossy(field);
  std::string_view digits = utf8::trim(decoded);
  // std::from_chars takes no plus sign.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole field must be a number in range; otherwise the name is still returned, with
  // size_known false.
  if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size()) {
    info.size = value;
    info.size_known = true;
  }
  return info;
}

}  // namespace marvolt::ymodem
