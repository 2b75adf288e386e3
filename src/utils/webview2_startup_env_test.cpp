#include "utils/webview2_startup_env.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace marvolt::startup_env {
namespace {

struct MergeCase {
  std::optional<std::string> inherited;
  std::optional<std::string> gpu;
  std::string expected;
};

class BrowserArgsMerge : public ::testing::TestWithParam<MergeCase> {};

TEST_P(BrowserArgsMerge, WritesBackTheExpectedSwitches) {
  const auto& c = GetParam();
  std::optional<std::string_view> inherited, gpu;
  if (c.inherited) inherited = *c.inherited;
  if (c.gpu) gpu = *c.gpu;
  EXPECT_EQ(merged_browser_args(inherited, gpu), c.expected);
}

const std::string kOff = "--disable-features=HideCursorWhileTyping";

INSTANTIATE_TEST_SUITE_P(
    Table, BrowserArgsMerge,
    ::testing::Values(
        MergeCase{std::nullopt, std::nullopt, kOff}, MergeCase{"", std::nullopt, kOff},
        MergeCase{"--foo", std::nullopt, "--foo " + kOff},
        MergeCase{"--disable-features=A,B", std::nullopt, "--disable-features=A,B,HideCursorWhileTyping"},
        MergeCase{"--disable-features=", std::nullopt, kOff},
        // Only the last feature list changes.
        MergeCase{"--disable-features=A --x --disable-features=B", std::nullopt,
                  "--disable-features=A --x --disable-features=B,HideCursorWhileTyping"},
        MergeCase{"  --foo\t", std::nullopt, "--foo " + kOff},
        // A quoted list with a space is one token; the feature goes inside the quotes.
        MergeCase{"\"--disable-features=A, B\"", std::nullopt, "\"--disable-features=A, B,HideCursorWhileTyping\""},
        // Items are trimmed before the comparison.
        MergeCase{"\"--disable-features=A, HideCursorWhileTyping , B\"", std::nullopt,
                  "\"--disable-features=A, HideCursorWhileTyping , B\""},
        MergeCase{"--disable-features=HideCursorWhileTyping", std::nullopt, kOff},
        // Outside quotes a space ends the token: only "A," is the list.
        MergeCase{"--disable-features=A, B", std::nullopt, "--disable-features=A,,HideCursorWhileTyping B"},
        // An escaped quote does not open quoting; an unterminated quote drops the last token.
        MergeCase{"--x=\\\"y --disable-features=A", std::nullopt, "--x=\\\"y --disable-features=A,HideCursorWhileTyping"},
        MergeCase{"--disable-features=A \"--open", std::nullopt,
                  "--disable-features=A,HideCursorWhileTyping \"--open"},
        // Not valid UTF-8: treated as unset.
        MergeCase{std::string("--a\xff"), std::nullopt, kOff},
        // GPU switches: only "1", "true", "TRUE" count, and present ones are not repeated.
        MergeCase{std::nullopt, "1",
                  kOff + " --disable-gpu --disable-gpu-compositing --disable-gpu-rasterization --disable-zero-copy"},
        MergeCase{std::nullopt, "True", kOff}, MergeCase{std::nullopt, "yes", kOff}, MergeCase{std::nullopt, " 1", kOff},
        MergeCase{"--disable-gpu", "TRUE",
                  "--disable-gpu " + kOff + " --disable-gpu-compositing --disable-gpu-rasterization --disable-zero-copy"}));

}  // namespace
}  // namespace marvolt::startup_env
