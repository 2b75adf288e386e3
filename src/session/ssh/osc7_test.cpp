#include "session/ssh/osc7.hpp"

#include <gtest/gtest.h>

namespace marvolt::session::ssh {
namespace {

TEST(Osc7, FindsTheFirstCompleteFileUri) {
  const struct {
    const char* name;
    std::string chunk;
    std::optional<std::pair<std::string, std::string>> want;  // host, path
  } cases[] = {
      {"BEL, no host", "\x1b]7;file:///home/user\x07", std::pair{"", "/home/user"}},
      {"ESC \\, with host", "\x1b]7;file://myhost/var/log\x1b\\", std::pair{"myhost", "/var/log"}},
      {"host without a path", "\x1b]7;file://myhost\x07", std::nullopt},
      {"empty rest", "\x1b]7;file://\x07", std::nullopt},
      {"root", "\x1b]7;file:///\x07", std::pair{"", "/"}},
      {"scheme in capitals", "\x1b]7;FILE:///tmp\x07", std::nullopt},
      {"white space around the URI", "\x1b]7; \r\n file:///srv/app \t\x07", std::pair{"", "/srv/app"}},
      {"no terminator", "\x1b]7;file:///tmp", std::nullopt},
      {"ESC as the last byte", "\x1b]7;file:///tmp\x1b", std::nullopt},
      {"two sequences: the first counts", "\x1b]7;file:///a\x07\x1b]7;file:///b\x07", std::pair{"", "/a"}},
      {"first is no file URI", "\x1b]7;http://x/a\x07\x1b]7;file:///b\x07", std::nullopt},
      {"ESC without backslash is content", "\x1b]7;file:///a\x1bx b\x07", std::pair{"", "/a\x1bx b"}},
      {"another OSC before it", "\x1b]0;title\x07prompt\x1b]7;file://h/x\x07", std::pair{"h", "/x"}},
      {"another OSC alone", "\x1b]0;title\x07", std::nullopt},
      {"shorter than the introducer", "\x1b]7", std::nullopt},
      {"text around it", "ls\r\n\x1b]7;file:///etc\x07$ ", std::pair{"", "/etc"}},
      {"escaped path", "\x1b]7;file://h/data/%E4%B8%AD%E6%96%87\x07", std::pair{"h", "/data/\u4e2d\u6587"}},
      {"ill-formed UTF-8 in the content", "\x1b]7;file:///a\xff\x07", std::pair{"", "/a\ufffd"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = parse_osc7_cwd(std::string_view(c.chunk));
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->host, c.want->first);
    EXPECT_EQ(got->path, c.want->second);
  }
}

TEST(Osc7, PercentDecoding) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"/tmp/100%", "/tmp/100%"},
      {"/tmp/%zz1", "/tmp/%zz1"},
      {"/tmp/%41", "/tmp/A"},
      {"/tmp/%%41", "/tmp/%%41"},  // the first "%" takes "%4", which is no escape
      {"/tmp/%4", "/tmp/%4"},
      {"/a%2Fb", "/a/b"},
      {"/a%2fb", "/a/b"},
      {"/%E4%B8%AD", "/\u4e2d"},
      {"/unescaped/\u4e2d\u6587", "/unescaped/\u4e2d\u6587"},
      {"/%E4%B8", "/\ufffd"},  // a cut-off character
      {"/%FF", "/\ufffd"},
      // Characters, not bytes: the "%" takes "é" and "%", so the "41" after them stands.
      {"/%\u00e9%41", "/%\u00e9%41"},
      {"/quote%27s dir", "/quote's dir"},
      {"/ctl%0A%15%03%7F", "/ctl\n\x15\x03\x7f"},  // decoded as sent; the clone refuses them
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode_path(c.in), c.out) << c.in;
}

TEST(Osc7, AChunkIsLookedAtAlone) {
  // The sequence split between two chunks is found in neither.
  const std::string whole = "\x1b]7;file:///home/u\x07";
  for (std::size_t cut = 1; cut < whole.size(); ++cut) {
    EXPECT_FALSE(parse_osc7_cwd(std::string_view(whole).substr(0, cut))) << cut;
    EXPECT_FALSE(parse_osc7_cwd(std::string_view(whole).substr(cut))) << cut;
  }
}

}  // namespace
}  // namespace marvolt::session::ssh
