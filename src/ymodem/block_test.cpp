/*
 * Checks the block functions by round trips, by damaged copies of good blocks and by hand-written
 * block 0 payloads. Fault cases compare the exact text and payload cases the whole FileInfoBlock,
 * so a change of wording or of a default shows up here. Payloads holding a NUL use the s suffix,
 * since a plain literal would be cut there when made into a string.
 */
#include "ymodem/block.hpp"

#include "runtime/crc.hpp"
#include "runtime/test_support.hpp"

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <string>

namespace marvolt::ymodem {
namespace {

using std::string_literals::operator""s;

using test_support::bytes;

// Zero fill up to 128 bytes, the same shape make_file_info_block gives a small block.
YmodemBlock block0(std::string_view data) {
  Bytes d = bytes(data);
  d.resize(128, 0);
  return {d, false, 0};
}

TEST(YmodemBlocks, EncodeAndDecodeInBothModesAndSizes) {
  for (bool crc : {true, false}) {
    for (bool big : {false, true}) {
      // The ends of the number's range and one between: their complements are 255, 254 and 0.
      for (unsigned number : {0u, 1u, 255u}) {
        Bytes data(big ? 1024 : 128);
        // Neighbouring bytes differ, so data shifted by one place would not compare equal.
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + number);
        const YmodemBlock b{data, big, static_cast<std::uint8_t>(number)};
        Bytes wire = encode_block(b, crc);
        ASSERT_EQ(wire.size(), data.size() + (crc ? 5 : 4));
        EXPECT_EQ(wire[0], big ? STX : SOH);
        EXPECT_EQ(wire[1], number);
        EXPECT_EQ(wire[2], 255 - number);
        wire.push_back(0x55);  // bytes behind the block are ignored
        const auto back = decode_block(wire, crc);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, b);
      }
    }
  }
  // Known checks: 1024 zero bytes end in 00 00; 128 bytes of 0x1A sum to 0x00.
  const Bytes zeros = encode_block({Bytes(1024, 0), true, 1}, true);
  // Three header bytes and 1024 data bytes put the CRC at offsets 1027 and 1028.
  EXPECT_EQ(zeros[1027], 0);
  EXPECT_EQ(zeros[1028], 0);
  EXPECT_EQ(encode_block({Bytes(128, PAD), false, 1}, false).back(), 0x00);
}

TEST(YmodemBlocks, TheFaultTexts) {
  const Bytes crc_block = encode_block({Bytes(128, 'a'), false, 5}, true);
  const Bytes sum_block = encode_block({Bytes(128, 'a'), false, 5}, false);
  Bytes bad_number = crc_block;
  // The complement of 5 is 0xFA. The CRC covers the data alone, so it still matches and only the
  // number check can fail.
  bad_number[2] = 0xFB;
  Bytes bad_crc = crc_block;
  // Wire offset 50 is data byte 47; the check bytes at the end stay as sent.
  bad_crc[50] ^= 1;
  Bytes bad_sum = sum_block;
  bad_sum[50] ^= 1;
  const std::uint16_t received = static_cast<std::uint16_t>(crc_block[131] << 8 | crc_block[132]);
  const std::uint16_t computed = crc::crc16_xmodem(std::span(bad_crc).subspan(3, 128));
  const std::uint8_t computed_sum = checksum(std::span(bad_sum).subspan(3, 128));
  struct Case {
    Bytes in;
    bool crc;
    std::string error;
  };
  // The order of the checks matters: three bytes starting with 0x03 report the start byte, not the
  // length, and a checksum block read in CRC mode is one byte short.
  const Case cases[] = {
      {{}, true, "空数据"},
      {{0x03, 0, 255}, true, "无效的起始字符: 0x03"},
      {Bytes(sum_block.begin(), sum_block.begin() + 100), false, "数据长度不足: 100 < 132"},
      {sum_block, true, "数据长度不足: 132 < 133"},
      {bad_number, true, "块号校验失败"},
      {bad_crc, true, fmt::format("CRC-16 校验失败: 收到 0x{:04X}, 计算 0x{:04X}", received, computed)},
      {bad_sum, false, fmt::format("Checksum 校验失败: 收到 0x{:02X}, 计算 0x{:02X}", sum_block[131], computed_sum)},
  };
  for (const auto& c : cases) {
    const auto r = decode_block(c.in, c.crc);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  // A CRC block read as a checksum block reads its first CRC byte as the sum.
  EXPECT_FALSE(decode_block(crc_block, false));
}

TEST(YmodemBlocks, FileInformation) {
  const auto b = make_file_info_block("a.bin", 1024);
  EXPECT_FALSE(b.is_1k);
  EXPECT_EQ(b.number, 0);
  // The literal is split because "\01024" would read \010 as one octal escape.
  EXPECT_EQ(b.data, block0("a.bin\0" "1024"s).data);
  // 122 bytes of name and 5 digits fill the block exactly.
  const std::string name122(122, 'n');
  const auto full = make_file_info_block(name122, 12345);
  EXPECT_FALSE(full.is_1k);
  EXPECT_EQ(full.data.back(), '5');
  // No NUL follows the digits here, so the size field runs to the end of the block.
  EXPECT_EQ(parse_file_info_block(full), (FileInfoBlock{name122, 12345, true}));
  // A name that does not fit goes in a 1024-byte block, its size whole.
  const std::string name200(200, 'x');
  const auto big = make_file_info_block(name200, 99999);
  EXPECT_TRUE(big.is_1k);
  EXPECT_EQ(parse_file_info_block(big), (FileInfoBlock{name200, 99999, true}));

  struct Case {
    std::string data;
    std::optional<FileInfoBlock> info;
  };
  // A leading space ends the size field at once, a minus sign is not a number for an unsigned
  // value, and twenty nines exceed 64 bits: each leaves the size unknown but keeps the name. Each
  // stray 0xE9 byte becomes U+FFFD.
  const Case cases[] = {
      {"x\0" "42 13371337 100644"s, FileInfoBlock{"x", 42, true}},
      {"x\0 42"s, FileInfoBlock{"x", 0, false}},
      {"x\0-42"s, FileInfoBlock{"x", 0, false}},
      {"x\0+42"s, FileInfoBlock{"x", 42, true}},
      {"x\0" "0"s, FileInfoBlock{"x", 0, true}},
      {"x\0"s, FileInfoBlock{"x", 0, false}},
      {"x\0" "99999999999999999999"s, FileInfoBlock{"x", 0, false}},
      {"r\xe9sum\xe9\0" "5"s, FileInfoBlock{"r\xEF\xBF\xBDsum\xEF\xBF\xBD", 5, true}},
      {""s, std::nullopt},  // the end of the batch
  };
  for (const auto& c : cases) EXPECT_EQ(parse_file_info_block(block0(c.data)), c.info) << c.data;
  EXPECT_FALSE(parse_file_info_block({Bytes(128, 'x'), false, 0}));   // no NUL
  EXPECT_FALSE(parse_file_info_block({block0("x\0" "1"s).data, false, 1}));  // not block 0
}

}  // namespace
}  // namespace marvolt::ymodem
