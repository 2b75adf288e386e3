/*
 * Computes both checks one byte at a time from 256-entry tables built at compile time. CRC-16
 * shifts left and picks its entry by the high byte; the reflected CRC-32 shifts right and picks by
 * the low byte.
 */
#include "runtime/crc.hpp"

#include <array>

namespace marvolt::crc {
namespace {

constexpr std::array<std::uint16_t, 256> make_crc16_table() {
  std::array<std::uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t c = static_cast<std::uint16_t>(i << 8);
    // For i = 1, c starts at 0x0100, reaches 0x8000 after seven shifts, and the eighth drops the
    // top bit and leaves 0x1021.
    for (int b = 0; b < 8; ++b) c = static_cast<std::uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
    t[i] = c;
  }
  return t;
}

constexpr std::array<std::uint32_t, 256> make_crc32_table() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int b = 0; b < 8; ++b) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[i] = c;
  }
  return t;
}

constexpr auto kCrc16 = make_crc16_table();
constexpr auto kCrc32 = make_crc32_table();

}  // namespace

std::uint16_t crc16_xmodem_byte(std::uint16_t crc, std::uint8_t byte) {
  return static_cast<std::uint16_t>((crc << 8) ^ kCrc16[((crc >> 8) ^ byte) & 0xFF]);
}

std::uint16_t crc16_xmodem(std::span<const std::uint8_t> bytes, std::uint16_t crc) {
  for (std::uint8_t b : bytes) crc = static_cast<std::uint16_t>((crc << 8) ^ kCrc16[((crc >> 8) ^ b) & 0xFF]);
  return crc;
}

std::uint32_t crc32_ieee_byte(std::uint32_t crc, std::uint8_t byte) {
  const std::uint32_t r = ~crc;
  return ~((r >> 8) ^ kCrc32[(r ^ byte) & 0xFF]);
}

std::uint32_t crc32_ieee(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
  // Undoes the previous piece's final inversion; a crc of 0 becomes the all-ones start value, and
  // empty input returns crc unchanged.
  std::uint32_t r = ~crc;
  for (std::uint8_t b : bytes) r = (r >> 8) ^ kCrc32[(r ^ b) & 0xFF];
  return ~r;
}

}  // namespace marvolt::crc
