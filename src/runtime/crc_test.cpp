#include "runtime/crc.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace marvolt::crc {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

TEST(Crc, CheckValuesAndPieceByPieceFeeding) {
  EXPECT_EQ(crc16_xmodem(bytes_of("123456789")), 0x31C3);
  EXPECT_EQ(crc32_ieee(bytes_of("123456789")), 0xCBF43926u);
  EXPECT_EQ(crc16_xmodem({}), 0);
  EXPECT_EQ(crc32_ieee({}), 0u);
  // 1024 zero bytes: the CRC-16 stays 0, which is what an all-zero YMODEM block carries.
  const std::vector<std::uint8_t> zeros(1024, 0);
  EXPECT_EQ(crc16_xmodem(zeros), 0);

  // Fed in pieces, or byte by byte, the values are those of the whole.
  const auto all = bytes_of("The quick brown fox jumps over the lazy dog");
  for (std::size_t cut = 0; cut <= all.size(); ++cut) {
    EXPECT_EQ(crc16_xmodem(all.subspan(cut), crc16_xmodem(all.first(cut))), crc16_xmodem(all)) << cut;
    EXPECT_EQ(crc32_ieee(all.subspan(cut), crc32_ieee(all.first(cut))), crc32_ieee(all)) << cut;
  }
  std::uint16_t c16 = 0;
  std::uint32_t c32 = 0;
  for (auto b : all) {
    c16 = crc16_xmodem_byte(c16, b);
    c32 = crc32_ieee_byte(c32, b);
  }
  EXPECT_EQ(c16, crc16_xmodem(all));
  EXPECT_EQ(c32, 0x414FA339u);
}

}  // namespace
}  // namespace marvolt::crc
