#pragma once
// The two checks of the XMODEM family of file-transfer protocols, table-driven:
//   CRC-16/XMODEM: polynomial 0x1021, initial value 0, no reflection, no final XOR
//                  ("123456789" gives 0x31C3);
//   CRC-32 (IEEE 802.3): reflected polynomial 0xEDB88320, initial value all ones, final
//                  inversion ("123456789" gives 0xCBF43926).
// Both can be fed piece by piece: pass the value of the previous piece as `crc`.

#include <cstdint>
#include <span>

namespace marvolt::crc {

std::uint16_t crc16_xmodem(std::span<const std::uint8_t> bytes, std::uint16_t crc = 0);
std::uint16_t crc16_xmodem_byte(std::uint16_t crc, std::uint8_t byte);

// `crc` is the finished value of the bytes before (0 for none).
std::uint32_t crc32_ieee(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);
std::uint32_t crc32_ieee_byte(std::uint32_t crc, std::uint8_t byte);

}  // namespace marvolt::crc
