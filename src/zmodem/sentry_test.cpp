/*
 * Runs scan_for_zmodem over hand-written and encoder-built streams and checks which of them count
 * as the start of a transfer. One test compares whole streams with the expected kind, one cuts
 * each stream at every pair of positions, and one looks at the rz mark and the buffer limit. The
 * helpers turn encoder output into strings, so a stream can be put together with plain text and
 * extra ZPADs. Detector state lives in the ZmodemSentry, so chunks meant to be one stream must go
 * through the same object in order.
 */
#include "zmodem/sentry.hpp"

#include "runtime/test_support.hpp"
#include "zmodem/trace.hpp"

#include <gtest/gtest.h>

#include <string>

namespace marvolt::zmodem {
namespace {

using std::string_literals::operator""s;
using T = ZmodemFrameType;

using test_support::bytes;

std::string hex_of(T type, std::array<std::uint8_t, 4> flags = {}) {
  ZmodemHeader h;
  h.frame_type = type;
  h.flags = flags;
  const Bytes b = encode_hex_header(h);
  return std::string(b.begin(), b.end());
}
// The encoded header begins with a single ZPAD, which is why the cases that should match put one
// more "*" in front of it.
std::string bin_of(T type, bool crc32) {
  const Bytes b = crc32 ? encode_bin32_header(ZmodemHeader::at(type, 0), false) : encode_bin16_header(ZmodemHeader::at(type, 0), false);
  return std::string(b.begin(), b.end());
}

// Runs the stream through one detector, each chunk in turn, stopping at a match.
std::optional<SentryMatch> scan(std::initializer_list<std::string> chunks) {
  ZmodemSentry s;
  for (const auto& c : chunks) {
    if (auto m = scan_for_zmodem(s, bytes(c))) return m;
  }
  return std::nullopt;
}

TEST(Sentry, WhatStartsATransferAndWhatDoesNot) {
  const std::string rz_starts = "rz waiting to receive.**\x18" "B0100000023be50\r\x8a\x11"s;  // lrzsz's rz
  const std::string sz_starts = "rz\r**\x18" "B00000000000000\r\x8a\x11"s;                    // lrzsz's sz
  struct Case {
    std::string stream;
    std::optional<ZmodemDetection> kind;
  };
  const Case cases[] = {
      {rz_starts, ZmodemDetection::RzReceive},
      {sz_starts, ZmodemDetection::SzSend},
      {"ls -l\r\n" + hex_of(T::ZrqInit), ZmodemDetection::SzSend},
      {"***" + hex_of(T::ZrInit).substr(2), ZmodemDetection::RzReceive},  // three ZPADs
      {"*" + bin_of(T::ZrqInit, false), ZmodemDetection::SzSend},         // "**" ZDLE "A"
      {"*" + bin_of(T::ZrInit, true), ZmodemDetection::RzReceive},        // "**" ZDLE "C"
      {bin_of(T::ZrInit, false), std::nullopt},                           // one ZPAD is not a start
      {hex_of(T::Zfin), std::nullopt},
      {hex_of(T::Zack), std::nullopt},
      {"**\x18" "D0100000023be50\r\n"s, std::nullopt},
      {"**\x18" "B0100000023be51\r\n"s, std::nullopt},                     // one wrong CRC digit
      {"**\x18" "B0100000023be51\r\n"s + hex_of(T::ZrInit), ZmodemDetection::RzReceive},
      {hex_of(T::Zfin) + hex_of(T::ZrqInit), ZmodemDetection::SzSend},
      {"plain text with * and ** and rz\r\n", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto m = scan({c.stream});
    // The assertion ends the test on a mismatch, so reading *c.kind below happens just when both
    // sides hold a value.
    ASSERT_EQ(m.has_value(), c.kind.has_value()) << c.stream;
    if (m) {
      EXPECT_EQ(m->kind, *c.kind) << c.stream;
    }
  }
  const auto m = scan({rz_starts});
  ASSERT_TRUE(m);
  // The hex digits after the "B" read 01 for the type, 00 00 00 23 for the flags and be50 for the
  // CRC.
  EXPECT_EQ(m->header.flags, (std::array<std::uint8_t, 4>{0, 0, 0, 0x23}));
}

TEST(Sentry, FindsAStartSplitAnywhere) {
  const std::string streams[] = {
      "rz\r**\x18" "B00000000000000\r\x8a\x11"s,
      "text " + hex_of(T::ZrInit, {0, 4, 0, 0x21}),
      "*" + bin_of(T::ZrInit, true),
  };
  for (const auto& s : streams) {
    // Cutting at a and b gives three pieces, some of them empty: a = b = 1 in a stream of 3 bytes
    // gives lengths 1, 0 and 2.
    for (std::size_t a = 0; a <= s.size(); ++a) {
      for (std::size_t b = a; b <= s.size(); ++b) {
        ZmodemSentry sentry;
        std::optional<SentryMatch> m;
        for (auto piece : {s.substr(0, a), s.substr(a, b - a), s.substr(b)}) {
          // Pieces after the match are not fed, so the Idle check below sees the state just as the
          // match left it.
          if (!m) m = scan_for_zmodem(sentry, bytes(piece));
        }
        ASSERT_TRUE(m) << a << "/" << b;
        EXPECT_EQ(sentry.state, SentryState::Idle);
      }
    }
  }
}

TEST(Sentry, TheRzPrefixAndTheBufferBound) {
  ZmodemSentry s;
  EXPECT_FALSE(scan_for_zmodem(s, bytes("rz\r")));
  EXPECT_TRUE(s.has_rz_prefix);
  EXPECT_FALSE(scan_for_zmodem(s, bytes("\r")));  // "rz" CR CR falls back, the mark stays
  EXPECT_EQ(s.state, SentryState::Idle);
  EXPECT_TRUE(s.has_rz_prefix);
  EXPECT_FALSE(scan_for_zmodem(s, bytes("a r\r")));  // an "r" read while idle clears it
  EXPECT_FALSE(s.has_rz_prefix);
  EXPECT_FALSE(scan_for_zmodem(s, bytes("rz\r\nreceiving")));
  EXPECT_TRUE(s.has_rz_prefix);  // the "r" straight after the line ending keeps it

  // A binary lead-in followed by endless escapes never holds more than its bound.
  ZmodemSentry b;
  EXPECT_FALSE(scan_for_zmodem(b, bytes("**\x18" "A")));
  Bytes escapes;
  // That is 2000 bytes, more than fifteen times the limit of 128.
  for (int i = 0; i < 1000; ++i) escapes.insert(escapes.end(), {ZDLE, ZDLE});
  EXPECT_FALSE(scan_for_zmodem(b, escapes));
  EXPECT_LE(b.buffer.size(), kSentryBufferBytes);
  // The same detector must still find a real start after the flood.
  EXPECT_TRUE(scan_for_zmodem(b, bytes(hex_of(T::ZrqInit))));
}

}  // namespace
}  // namespace marvolt::zmodem
