/*
 * Checks the subpacket encoders, the scanner and the file-information record against each other
 * and against hand-built bytes. Round trips cover what the encoders produce, while the hand-built
 * buffers cover what they do not, such as a swapped CRC-16 or an unescaped marker inside the data.
 * The resumable scan is held to the result of a single parse.
 */
#include "zmodem/subpacket.hpp"

#include "runtime/crc.hpp"
#include "runtime/test_support.hpp"
#include "zmodem/trace.hpp"

#include <gtest/gtest.h>

#include <string>

namespace marvolt::zmodem {
namespace {

using K = SubpacketParseResult::Kind;
using E = SubpacketEnd;

using test_support::bytes;
using test_support::random_bytes;

TEST(Subpackets, RoundTripInEveryModeAndEnd) {
  // The last payload contains ZDLE "h", which would read as an end marker if the encoder left it
  // unescaped.
  const Bytes payloads[] = {{}, bytes("hello"), Bytes(1024, 0x18), random_bytes(8192, 1), Bytes{'*', ZDLE, 'h', 0x11, 0x93}};
  for (const auto& p : payloads) {
    for (bool crc32 : {false, true}) {
      for (bool ctrl : {false, true}) {
        for (auto end : {E::Zcrce, E::Zcrcg, E::Zcrcq, E::Zcrcw}) {
          const Bytes enc = crc32 ? encode_subpacket_crc32(p, end, ctrl) : encode_subpacket_crc16(p, end, ctrl);
          Bytes buf = enc;
          buf.insert(buf.end(), {'*', '*', ZDLE, 'B'});  // the start of whatever follows
          const auto r = parse_subpacket(crc32, buf);
          ASSERT_EQ(r.kind, K::Found);
          EXPECT_EQ(r.packet.data, p);
          EXPECT_EQ(r.packet.end, end);
          // The extra header bytes must not be counted, since a caller uses this number to find
          // what comes next.
          EXPECT_EQ(r.packet.consumed, enc.size());
          // Any cut before the last check byte is incomplete.
          for (std::size_t cut : {std::size_t{0}, enc.size() / 2, enc.size() - 1}) {
            EXPECT_EQ(parse_subpacket(crc32, std::span(enc).first(cut)).kind, K::Incomplete) << cut;
          }
        }
      }
    }
  }
  // 1,024 bytes of 0x18: 2,048 bytes of escape pairs, ZDLE and the end letter, the CRC.
  const Bytes cans = encode_subpacket_crc16(Bytes(1024, 0x18), E::Zcrcg, false);
  // The marker adds 2 bytes and the CRC 2 to 4, depending on whether its bytes need escaping:
  // 2,052 to 2,054 in all.
  EXPECT_GE(cans.size(), 2048u + 4);
  EXPECT_LE(cans.size(), 2048u + 6);
}

TEST(Subpackets, CrcSixteenIsTakenInEitherByteOrder) {
  const Bytes p = bytes("data");
  Bytes buf;
  for (auto b : p) zdle_escape_byte(false, b, buf);
  buf.insert(buf.end(), {ZDLE, 'k'});
  // One CRC over the data with its letter appended equals the encoder's way of adding the letter
  // as a last step.
  Bytes with_end = p;
  with_end.push_back('k');
  const std::uint16_t crc = crc::crc16_xmodem(with_end);
  // Low byte first, the reverse of what the encoder sends.
  zdle_escape_byte(false, static_cast<std::uint8_t>(crc), buf);
  zdle_escape_byte(false, static_cast<std::uint8_t>(crc >> 8), buf);
  const auto r = parse_subpacket(false, buf);
  ASSERT_EQ(r.kind, K::Found);
  EXPECT_EQ(r.packet.data, p);
  EXPECT_EQ(r.packet.end, E::Zcrcw);
}

TEST(Subpackets, AFalseFrameEndInTheDataIsPassedOver) {
  // A sender that did not escape a ZDLE "i" inside the data, with made-up check bytes; the
  // true end's CRC covers everything before it, the false pair decoded as "i" XOR 0x40.
  Bytes buf = {'a', 'b', ZDLE, 'i', 0x01, 0x02, 'c'};
  // 0x69 XOR 0x40 is 0x29. The two made-up check bytes stay in the payload, as the scanner resumes
  // right after the false pair.
  const Bytes decoded = {'a', 'b', 'i' ^ 0x40, 0x01, 0x02, 'c'};
  Bytes covered = decoded;
  covered.push_back('h');
  const std::uint16_t crc = crc::crc16_xmodem(covered);
  // The check bytes go in unescaped, so new test data must not yield a CRC containing a ZDLE,
  // which would be read as the start of a pair.
  buf.insert(buf.end(), {ZDLE, 'h', static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc)});
  const auto r = parse_subpacket(false, buf);
  ASSERT_EQ(r.kind, K::Found);
  EXPECT_EQ(r.packet.data, decoded);
  EXPECT_EQ(r.packet.consumed, buf.size());
}

TEST(Subpackets, GivingUpNeedsFourMebibytesAndARejectedCandidate) {
  Bytes plain(5 * 1024 * 1024, 'x');
  // Size alone is not enough: with no ZDLE there is no rejected candidate.
  EXPECT_EQ(parse_subpacket(false, plain).kind, K::Incomplete);
  Bytes bad = plain;
  bad.insert(bad.begin() + 100, {ZDLE, 'i', 0, 0});
  EXPECT_EQ(parse_subpacket(false, bad).kind, K::Corrupt);
  bad.push_back(ZDLE);  // one that ends in a ZDLE waits for its letter
  // The scan returns at the unfinished marker, before it gets to the size check.
  EXPECT_EQ(parse_subpacket(false, bad).kind, K::Incomplete);
}

TEST(Subpackets, TheScannerReadsOnWhereItStoppedAndAgreesWithOneParse) {
  // A stream of subpackets with escapes and a false candidate, cut at every offset.
  Bytes stream = encode_subpacket_crc32(random_bytes(3000, 7), E::Zcrcg, true);
  Bytes second = encode_subpacket_crc32(Bytes(300, ZDLE), E::Zcrce, true);
  stream.insert(stream.end(), second.begin(), second.end());
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    SubpacketScanner scanner(true);
    Bytes buf(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
    auto first = scanner.scan(buf);
    // The scanner remembers offsets and not pointers, so the buffer may move in memory as long as
    // its earlier bytes stay the same.
    buf.assign(stream.begin(), stream.end());
    // A cut past the first subpacket has already found it. Scanning again would start from offset
    // 0 with a cleared state.
    if (first.kind != K::Found) first = scanner.scan(buf);
    const auto whole = parse_subpacket(true, stream);
    ASSERT_EQ(first.kind, K::Found) << cut;
    EXPECT_EQ(first.packet.data, whole.packet.data) << cut;
    EXPECT_EQ(first.packet.consumed, whole.packet.consumed) << cut;
  }
}

TEST(FileInfo, ReadsNameSizeAndOctalTime) {
  struct Case {
    std::string payload;
    std::optional<FileInfo> info;
  };
  using std::string_literals::operator""s;
  // The literals are split after \0 where a digit follows, because "\0123" would be read as an
  // octal escape. The s suffix keeps the text beyond the NUL.
  const Case cases[] = {
      {"a.bin\0" "123 14567 100644 0\0"s, FileInfo{"a.bin", 123, 6519}},
      {"a.bin\0"s, FileInfo{"a.bin", 0, std::nullopt}},
      {"a.bin\0abc"s, FileInfo{"a.bin", 0, std::nullopt}},
      {"a.bin\0+42 +17"s, FileInfo{"a.bin", 42, 15}},
      {"a.bin\0" "99999999999999999999 8"s, FileInfo{"a.bin", 0, std::nullopt}},  // above 64 bits; 8 is no octal digit
      {"a.bin\0\u3000 7\u3000 10 x"s, FileInfo{"a.bin", 7, 8}},                    // Unicode blanks split too
      {"h.txt\0" "13 15311451602 100644 0 1 13\0"s, FileInfo{"h.txt", 13, 01'5311'4516'02}},  // what sz sends
      {"bad\xff\0" "1"s, FileInfo{"bad\xEF\xBF\xBD", 1, std::nullopt}},
      {"no terminator"s, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_file_info(bytes(c.payload)), c.info) << c.payload;
  }
}

TEST(FileInfo, BuildsTheRecordFromTheNamesLastComponent) {
  // The tab in the last component turns into "_", and the octal literal 0644 is printed in octal
  // again as 644.
  const auto sub = build_file_info_subpacket("C:\\Users\\x\\a\tb.txt", 42, 0644);
  using std::string_literals::operator""s;
  EXPECT_EQ(std::string(sub.payload.begin(), sub.payload.end()), "a_b.txt\0" "42 644 100644 0\0"s);
  EXPECT_EQ(sub.end, E::Zcrcw);
  // Spaces in the name do no harm, as it runs to the NUL and only the rest is split at blanks.
  const auto named = build_file_info_subpacket("/home/u/résumé 文件.txt", 7, std::nullopt);
  const auto info = parse_file_info(named.payload);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->filename, "résumé 文件.txt");
  EXPECT_EQ(info->size, 7u);
  ASSERT_TRUE(info->mtime);
  EXPECT_GT(*info->mtime, 1'600'000'000u);  // now, for a missing time
  // The two bytes of the accented letter are above 0x7F and pass through unchanged.
  EXPECT_EQ(sanitize_file_name(std::string_view("a/b\\c\x01\x7f" "\xC3\xA9")), "a_b_c__\xC3\xA9");
}

}  // namespace
}  // namespace marvolt::zmodem
