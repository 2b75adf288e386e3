#include "runtime/utf8.hpp"

#include <gtest/gtest.h>

namespace marvolt::utf8 {
namespace {

TEST(Utf8, ValidityAndReplacementAgree) {
  const struct {
    std::string_view in;
    bool valid;
    std::string_view lossy;
  } cases[] = {
      {"plain", true, "plain"},
      {"h\xc3\xa9 \xe4\xbd\xa0 \xf0\x9f\x98\x80", true, "h\xc3\xa9 \xe4\xbd\xa0 \xf0\x9f\x98\x80"},
      {"\xc0\xaf", false, "\xef\xbf\xbd\xef\xbf\xbd"},              // overlong: each byte replaced
      {"\xed\xa0\x80", false, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
      {"\xe4\xbd", false, "\xef\xbf\xbd"},                           // cut off: one replacement
      {"\xe4\xbdx", false, "\xef\xbf\xbdx"},                         // broken, next byte starts over
      {"\xf4\x90\x80\x80", false, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // above U+10FFFF
      {"\xff", false, "\xef\xbf\xbd"},
      {"", true, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid(c.in), c.valid) << c.in;
    EXPECT_EQ(lossy(c.in), c.lossy) << c.in;
    EXPECT_TRUE(is_valid(lossy(c.in)));
  }
}

// White space by the Unicode property: ideographic and no-break spaces count, other
// non-ASCII letters and the inside of the text are kept.
TEST(Utf8, TrimsUnicodeWhiteSpace) {
  const struct {
    std::string_view in, both, start, end;
  } cases[] = {
      {"  a b \t\r\n", "a b", "a b \t\r\n", "  a b"},
      {"\xe3\x80\x80\xc2\xa0x\xe2\x80\xa8", "x", "x\xe2\x80\xa8", "\xe3\x80\x80\xc2\xa0x"},
      {"\xe4\xbd\xa0\xe5\xa5\xbd", "\xe4\xbd\xa0\xe5\xa5\xbd", "\xe4\xbd\xa0\xe5\xa5\xbd", "\xe4\xbd\xa0\xe5\xa5\xbd"},
      {" \xe2\x80\x8b ", "\xe2\x80\x8b", "\xe2\x80\x8b ", " \xe2\x80\x8b"},  // zero-width space is no white space
      {" \n ", "", "", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim(c.in), c.both) << c.in;
    EXPECT_EQ(trim_start(c.in), c.start) << c.in;
    EXPECT_EQ(trim_end(c.in), c.end) << c.in;
  }
  EXPECT_EQ(char_count("a\xc3\xa9\xe4\xbd\xa0\xf0\x9f\x98\x80"), 4u);
}

TEST(Utf8, CodePoints) {
  EXPECT_EQ(code_points("a\xc3\xa9\xe4\xbd\xa0\xf0\x9f\x98\x80"), (std::u32string{U'a', 0xe9, 0x4f60, 0x1f600}));
  EXPECT_EQ(code_points("a\xff" "b"), (std::u32string{U'a', 0xfffd, U'b'}));
  for (const std::string_view text : {"plain", "h\xc3\xa9 \xe4\xbd\xa0 \xf0\x9f\x98\x80", ""}) {
    EXPECT_EQ(from_code_points(code_points(text)), text);
  }
  EXPECT_EQ(from_code_points(std::u32string{0xd800, 0x110000, 0x10ffff}), "\xef\xbf\xbd\xef\xbf\xbd\xf4\x8f\xbf\xbf");
}

}  // namespace
}  // namespace marvolt::utf8
