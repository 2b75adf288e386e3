#include "zmodem/header.hpp"

#include "runtime/crc.hpp"
#include "runtime/test_support.hpp"

#include <gtest/gtest.h>

#include <string>

namespace marvolt::zmodem {
namespace {

using K = HeaderParseResult::Kind;
using T = ZmodemFrameType;

using test_support::bytes;
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

ZmodemHeader zrinit() {
  ZmodemHeader h;
  h.frame_type = T::ZrInit;
  h.flags = {0, 0, 0, 0x23};
  return h;
}

TEST(ZdleEscaping, TheTableOfEscapedBytes) {
  for (unsigned b = 0; b < 256; ++b) {
    const bool control = (b & 0x60) == 0;
    const bool always = b == 0x10 || b == 0x11 || b == 0x13 || b == 0x18 || b == 0x90 || b == 0x91 || b == 0x93;
    for (bool ctrl : {false, true}) {
      const bool escaped = control && (always || ctrl);
      Bytes out;
      zdle_escape_byte(ctrl, static_cast<std::uint8_t>(b), out);
      if (escaped) {
        EXPECT_EQ(out, (Bytes{ZDLE, static_cast<std::uint8_t>(b ^ 0x40)})) << b << " ctrl=" << ctrl;
      } else {
        EXPECT_EQ(out, Bytes{static_cast<std::uint8_t>(b)}) << b << " ctrl=" << ctrl;
      }
      // Whatever is escaped decodes back.
      auto back = zdle_decode(out, 0, 1);
      ASSERT_TRUE(back);
      EXPECT_EQ(back->bytes, Bytes{static_cast<std::uint8_t>(b)});
      EXPECT_EQ(back->consumed, out.size());
    }
  }
  // The spot checks the protocol is known by.
  EXPECT_FALSE(zdle_escaped(false, 0x0D));
  EXPECT_FALSE(zdle_escaped(false, 0x98));
  EXPECT_FALSE(zdle_escaped(false, 0x8D));
  EXPECT_TRUE(zdle_escaped(true, 0x98));
  EXPECT_FALSE(zdle_escaped(true, 0x7F));
  EXPECT_FALSE(zdle_escaped(true, 0xFF));
}

TEST(ZdleDecode, StopsAtNAndNeedsWholePairs) {
  const Bytes in = {'a', ZDLE, 'h', ZDLE, 0x58, 'b'};
  auto d = zdle_decode(in, 0, 3);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->bytes, (Bytes{'a', 0x28, 0x18}));  // frame-end letters mean nothing here
  EXPECT_EQ(d->consumed, 5u);
  d = zdle_decode(in, 1, 1);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->bytes, Bytes{0x28});
  EXPECT_FALSE(zdle_decode(in, 0, 5));
  EXPECT_FALSE(zdle_decode(Bytes{'a', ZDLE}, 0, 2));  // a lone ZDLE at the end
}

TEST(HexHeader, EncodesTwentyOneBytesEndingInCrLfXon) {
  const Bytes h = encode_hex_header(zrinit());
  ASSERT_EQ(h.size(), 21u);
  // What lrzsz's rz sends for the same header, up to its CR 0x8A ending.
  EXPECT_EQ(text(h).substr(0, 18), "**\x18" "B0100000023be50");
  EXPECT_EQ(Bytes(h.end() - 3, h.end()), (Bytes{0x0D, 0x0A, XON}));
  for (auto type : {T::Zack, T::Zfin}) {
    const Bytes other = encode_hex_header(ZmodemHeader::at(type, 0));
    EXPECT_EQ(Bytes(other.end() - 3, other.end()), (Bytes{0x0D, 0x0A, XON}));
  }
}

TEST(HexHeader, ParsingTheEndingsAndTheFaults) {
  const std::string body = "0100000023be50";  // after "**" ZDLE "B"
  struct Case {
    std::string in;
    K kind;
    std::size_t consumed;
  };
  const Case cases[] = {
      {body + "\r\x8a", K::Ok, 15},             // lrzsz's ending: the 0x8A is left to the caller
      {body + "\r\n\x11", K::Ok, 17},
      {body + "\n\x11", K::Ok, 16},
      {body + "\nz", K::Ok, 15},
      {body + "\r\nz", K::Ok, 16},
      {"0100000023BE50\r\n", K::Ok, 16},          // upper-case digits too
      {body + "\r", K::NeedMore, 0},            // 15 bytes: not looked at yet
      {body + "\r\n", K::Ok, 16},
      {"0100000023be51\r\n", K::CrcError, 0},
      {"0100000023be5g\r\n", K::InvalidFormat, 0},
      {"x100000023be50\r\n", K::InvalidFormat, 0},
  };
  for (const auto& c : cases) {
    const auto r = parse_hex_header(bytes(c.in));
    EXPECT_EQ(r.kind, c.kind) << c.in;
    if (c.kind == K::Ok) {
      EXPECT_EQ(r.consumed, c.consumed) << c.in;
      EXPECT_EQ(r.header, zrinit());
      EXPECT_EQ(r.encoding, HeaderEncoding::Hex);
    }
  }
  // A type of 20 with a correct CRC is a format fault, not a CRC fault.
  ZmodemHeader bad;
  bad.frame_type = static_cast<ZmodemFrameType>(20);
  Bytes enc = encode_hex_header(bad);
  EXPECT_EQ(parse_hex_header(std::span(enc).subspan(4)).kind, K::InvalidFormat);
}

TEST(BinaryHeaders, RoundTripWithAndWithoutControlEscapes) {
  for (unsigned type = 0; type < kFrameTypeCount; ++type) {
    for (std::uint32_t pos : {0u, 0x0Du, 0x11u, 0x18u, 0x98u, 0x1318'9011u, 0xFFFF'FFFFu}) {
      const auto h = ZmodemHeader::at(static_cast<ZmodemFrameType>(type), pos);
      for (bool ctrl : {false, true}) {
        for (bool crc32 : {false, true}) {
          const Bytes enc = crc32 ? encode_bin32_header(h, ctrl) : encode_bin16_header(h, ctrl);
          ASSERT_EQ(enc[0], ZPAD);
          ASSERT_EQ(enc[1], ZDLE);
          ASSERT_EQ(enc[2], crc32 ? ZBIN32 : ZBIN);
          const auto body = std::span(enc).subspan(3);
          for (std::size_t i = 0; i < body.size(); ++i) {
            // No byte the escaping rule names goes out raw.
            if (body[i] != ZDLE && (i == 0 || body[i - 1] != ZDLE)) {
              EXPECT_FALSE(zdle_escaped(ctrl, body[i]));
            }
          }
          const auto r = crc32 ? parse_bin32_header(body) : parse_bin16_header(body);
          ASSERT_EQ(r.kind, K::Ok);
          EXPECT_EQ(r.header, h);
          EXPECT_EQ(r.header.position(), pos);
          EXPECT_EQ(r.consumed, body.size());
          EXPECT_EQ(r.encoding, crc32 ? HeaderEncoding::Bin32 : HeaderEncoding::Bin16);
          // Every cut inside the header needs more.
          for (std::size_t cut = 0; cut < body.size(); ++cut) {
            const auto part = body.first(cut);
            EXPECT_EQ((crc32 ? parse_bin32_header(part) : parse_bin16_header(part)).kind, K::NeedMore) << cut;
          }
        }
      }
    }
  }
  // With escapes off 0x0D goes raw and 0x11 as ZDLE 0x51; with them on 0x0D is ZDLE 0x4D.
  const ZmodemHeader h = ZmodemHeader::at(T::Zdata, 0x0000'110D);
  const Bytes plain = encode_bin16_header(h, false);
  const Bytes escaped = encode_bin16_header(h, true);
  EXPECT_EQ(Bytes(plain.begin() + 4, plain.begin() + 7), (Bytes{0x0D, ZDLE, 0x51}));
  EXPECT_EQ(Bytes(escaped.begin() + 3, escaped.begin() + 7), (Bytes{ZDLE, 0x4A, ZDLE, 0x4D}));  // type 10, then 0x0D
}

TEST(BinaryHeaders, RejectsSwappedCrcBytesAndUnknownTypes) {
  // A ZRPOS 0x1234 whose CRC-16 comes least significant byte first.
  const Bytes raw = {9, 0x34, 0x12, 0, 0};
  const std::uint16_t crc = crc::crc16_xmodem(raw);
  ASSERT_NE(crc >> 8, crc & 0xFF);
  Bytes body;
  for (auto b : raw) zdle_escape_byte(true, b, body);
  zdle_escape_byte(true, static_cast<std::uint8_t>(crc), body);
  zdle_escape_byte(true, static_cast<std::uint8_t>(crc >> 8), body);
  // Only subpackets take CRC-16 bytes in either order; headers do not.
  EXPECT_EQ(parse_bin16_header(body).kind, K::CrcError);

  ZmodemHeader unknown;
  unknown.frame_type = static_cast<ZmodemFrameType>(21);
  for (bool crc32 : {false, true}) {
    Bytes u = crc32 ? encode_bin32_header(unknown, false) : encode_bin16_header(unknown, false);
    const auto b = std::span(u).subspan(3);
    EXPECT_EQ((crc32 ? parse_bin32_header(b) : parse_bin16_header(b)).kind, K::InvalidFormat);
  }
  // A lone ZDLE at the end needs more.
  EXPECT_EQ(parse_bin16_header(Bytes{9, 0, 0, 0, 0, ZDLE}).kind, K::NeedMore);
}

}  // namespace
}  // namespace marvolt::zmodem
