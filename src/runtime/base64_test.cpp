/*
 * Checks the offset-reporting decoder from two sides. A table pins the exact error text for chosen
 * inputs and the round trip for accepted ones, then seeded random strings compare its verdict and
 * bytes with those of the plain decoder. Error texts are compared only in the table.
 */
#include "runtime/base64.hpp"

#include <gtest/gtest.h>

#include <random>

namespace marvolt::base64 {
namespace {

// Which fault wins matters here: "!!!!!" has five bad characters but must name offset 4, not 0,
// while "Zm9vZ", equally long with a valid last character, must report the length.
TEST(Base64ReportingOffsets, NamesEachFault) {
  const struct {
    std::string text;
    std::string error;  // empty: decodes
  } cases[] = {
      {"", ""},
      {"aGVsbG8=", ""},
      {"aGk=", ""},
      {"Zg==", ""},
      {"Zm9vYmFy", ""},
      {"Zm9\nvYmF", "Invalid byte 10, offset 3."},
      {"aGVsbG8gd29y\nbGQ=", "Encoded text cannot have a 6-bit remainder."},
      {"Zm9v Zg=", "Invalid byte 32, offset 4."},
      {"Zg", "Invalid padding"},
      {"Zm9", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Z", "Encoded text cannot have a 6-bit remainder."},
      {"Zm9vZ", "Encoded text cannot have a 6-bit remainder."},
      {"Zm9vZ\n", "Invalid byte 10, offset 5."},
      {"Zm9vZ g", "Invalid byte 32, offset 5."},
      {"!!!!!", "Invalid byte 33, offset 4."},
      {"Zg==Zg==", "Invalid byte 61, offset 2."},
      {"====", "Invalid byte 61, offset 0."},
      {"Z===", "Invalid byte 61, offset 1."},
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Zm9vYmFyZh==", "Invalid last symbol 104, offset 9."},
      {"名字名字", "Invalid byte 229, offset 0."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = decode_reporting_offsets(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      // Padding and unused bits are checked strictly, so an accepted text has one spelling and
      // encoding must give it back unchanged.
      EXPECT_EQ(encode(*r), c.text);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

// It accepts exactly what the plain decoder accepts, with the same bytes.
TEST(Base64ReportingOffsets, AgreesWithTheDecoder) {
  std::mt19937 rng(36);
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/= \n-";
  for (int i = 0; i < 20000; ++i) {
    std::string t;
    // Lengths run from 0 to 13, covering each remainder modulo 4 on both sides of the
    // eight-character group.
    const std::size_t n = rng() % 14;
    for (std::size_t k = 0; k < n; ++k) t += alphabet[rng() % alphabet.size()];
    auto a = decode(t), b = decode_reporting_offsets(t);
    ASSERT_EQ(a.has_value(), b.has_value()) << t;
    if (a) {
      ASSERT_EQ(*a, *b) << t;
    }
  }
}

}  // namespace
}  // namespace marvolt::base64
