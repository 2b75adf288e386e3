#include "session/optional_text.hpp"

#include <gtest/gtest.h>

namespace marvolt::session {
namespace {

TEST(OptionalText, TrimmedOrNone) {
  const struct {
    std::optional<std::string> given;
    std::optional<std::string> trimmed;
    std::optional<std::string> cwd;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {" \t\r\n\u3000\u00a0", std::nullopt, std::nullopt},
      {"  /srv/app ", "/srv/app", "/srv/app"},
      {"\u2003~/工作\u2029", "~/工作", "~/工作"},
      {"/a b/c", "/a b/c", "/a b/c"},
      // A control character inside would reach the remote shell as typed input.
      {"/tmp\n rm -rf ~", "/tmp\n rm -rf ~", std::nullopt},
      {"/tmp\rx", "/tmp\rx", std::nullopt},
      {std::string("/a\0b", 4), std::string("/a\0b", 4), std::nullopt},
      {"/a\tb", "/a\tb", std::nullopt},
      {"/a\x1b]0;x\x07", "/a\x1b]0;x\x07", std::nullopt},
      {"/a\x7f", "/a\x7f", std::nullopt},
      {"/a\u0085b", "/a\u0085b", "/a\u0085b"},  // a C1 control in UTF-8 is two bytes above 0x7F
  };
  for (const auto& c : cases) {
    EXPECT_EQ(non_empty_trimmed(c.given), c.trimmed) << c.given.value_or("<none>");
    EXPECT_EQ(sanitize_clone_cwd(c.given), c.cwd) << c.given.value_or("<none>");
  }
}

TEST(OptionalText, CloneDirectoryLengthLimit) {
  const std::string at_limit = "/" + std::string(4095, 'd');
  EXPECT_EQ(sanitize_clone_cwd(at_limit), at_limit);
  EXPECT_EQ(sanitize_clone_cwd("  " + at_limit + "  "), at_limit);  // counted after trimming
  EXPECT_EQ(sanitize_clone_cwd(at_limit + "d"), std::nullopt);
}

TEST(OptionalText, CreationNormalisers) {
  using O = std::optional<std::string>;
  const struct {
    O given;
    O newlines_trimmed;  // trim_trailing_newlines
    O non_empty;         // trim_non_empty
    O non_blank;         // keep_non_blank
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {"secret\r\n", "secret", "secret", "secret\r\n"},
      {"pass \n", "pass ", "pass", "pass \n"},               // the blank before the line feed stays
      {"  two", "  two", "two", "  two"},                    // leading characters stay
      {"  ", "  ", std::nullopt, std::nullopt},              // two blanks stay two blanks
      {"\n\n\r", std::nullopt, std::nullopt, std::nullopt},  // only line ends: none
      {std::string("pw\0\r\0", 5), "pw", std::string("pw\0\r\0", 5), std::string("pw\0\r\0", 5)},
      {std::string("\0\n", 2), std::nullopt, std::string("\0", 1), std::string("\0\n", 2)},
      {"a\rb\t", "a\rb\t", "a\rb", "a\rb\t"},  // a tab is not a line end
      {"\n-----BEGIN KEY-----\n", "\n-----BEGIN KEY-----", "-----BEGIN KEY-----", "\n-----BEGIN KEY-----\n"},
      {" \u3000 user\u00a0", " \u3000 user\u00a0", "user", " \u3000 user\u00a0"},
  };
  for (const auto& c : cases) {
    const std::string label = c.given ? "\"" + *c.given + "\"" : "<none>";
    EXPECT_EQ(trim_trailing_newlines(c.given), c.newlines_trimmed) << label;
    EXPECT_EQ(trim_non_empty(c.given), c.non_empty) << label;
    EXPECT_EQ(keep_non_blank(c.given), c.non_blank) << label;
  }
}

TEST(OptionalText, OptionPreview) {
  const struct {
    std::optional<std::string> given;
    std::size_t limit;
    std::string preview;
  } cases[] = {
      {std::nullopt, 80, "None"},
      {"", 80, "Some(<empty>)"},
      {" \t\n", 120, "Some(<empty>)"},
      {"  ls -la  ", 120, "Some(len=6, preview=ls -la)"},
      {"echo 你好世界", 7, "Some(len=17, preview=echo 你好)"},  // characters, not bytes
      {std::string(200, 'x'), 120, "Some(len=200, preview=" + std::string(120, 'x') + ")"},
      {"cd /srv", 0, "Some(len=7, preview=)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_option_preview(c.given, c.limit), c.preview) << c.given.value_or("<none>");
  }
}

}  // namespace
}  // namespace marvolt::session
