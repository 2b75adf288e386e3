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

}  // namespace
}  // namespace marvolt::session
