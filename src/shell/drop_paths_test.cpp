/*
 * Checks how a URI list becomes paths, always through paths_from_uri_list. One test runs a table
 * of small lists and compares both the paths, in order, and the number of refused lines; the other
 * builds lists that reach the limits on path count, path length and list size.
 */
#include "shell/drop_paths.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace marvolt::shell {
namespace {

// The name is printed when a row fails; refused counts lines that gave no path, but not comments,
// blanks or repeats.
struct Case {
  const char* name;
  std::string list;
  std::vector<std::string> paths;
  std::size_t refused;
};

TEST(DropPaths, DecodesLocalFileUris) {
  const std::vector<Case> cases = {
      {"two files, CRLF as the format has it", "file:///home/u/a.txt\r\nfile:///home/u/b\r\n",
       {"/home/u/a.txt", "/home/u/b"}, 0},
      {"bare LF and no final line end", "file:///a\nfile:///b", {"/a", "/b"}, 0},
      {"escapes: space, percent, UTF-8", "file:///tmp/my%20file%2520x/%E6%96%87%E4%BB%B6",
       {"/tmp/my file%20x/\xE6\x96\x87\xE4\xBB\xB6"}, 0},
      {"localhost in any case, and file: without a host", "FILE://LocalHost/etc/x\nfile:/srv/y",
       {"/etc/x", "/srv/y"}, 0},
      {"comments, blanks and repeats", "# from the file manager\n\n  file:///a  \nfile:///a\n", {"/a"}, 0},
      {"an escaped slash and dot segments stay in the path the user dropped", "file:///a%2Fb/../c", {"/a/b/../c"}, 0},
      {"other hosts and schemes", "file://server/share/x\nhttp://example.org/a\nsmb://h/s\nfile:relative",
       {}, 4},
      {"bad escapes", "file:///a%2\nfile:///a%zz\nfile:///a%", {}, 3},
      {"NUL and bytes that are not UTF-8", "file:///a%00b\nfile:///a%FFb\nfile:///ok", {"/ok"}, 2},
      {"query or fragment", "file:///a?x=1\nfile:///a#frag", {}, 2},
      {"a host with no path", "file://localhost", {}, 1},
  };
  for (const auto& c : cases) {
    const auto got = paths_from_uri_list(c.list);
    EXPECT_EQ(got.paths, c.paths) << c.name;
    EXPECT_EQ(got.refused, c.refused) << c.name;
  }
}

TEST(DropPaths, BoundsWhatOneDropGives) {
  std::string many;
  // Every name is distinct, so the count limit stops the list and not the removal of repeats.
  // Paths start at /f0, which makes the last one kept /f4095.
  for (std::size_t i = 0; i < kMaxDroppedPaths + 10; ++i) many += "file:///f" + std::to_string(i) + "\n";
  const auto got = paths_from_uri_list(many);
  ASSERT_EQ(got.paths.size(), kMaxDroppedPaths);
  EXPECT_EQ(got.paths.back(), "/f" + std::to_string(kMaxDroppedPaths - 1));

  // The leading slash counts too: 4096 letters decode to 4097 bytes, one over the limit, while
  // 4095 letters make exactly 4096 and pass.
  const std::string long_path = "file:///" + std::string(kMaxDroppedPathBytes, 'x');
  EXPECT_TRUE(paths_from_uri_list(long_path).paths.empty());
  EXPECT_EQ(paths_from_uri_list("file:///" + std::string(kMaxDroppedPathBytes - 1, 'x')).paths.size(), 1U);

  // Only the first part of an oversized list is read: a URI cut at the limit is refused.
  std::string huge = "file:///first\n";
  // What the size limit leaves of this line is still far longer than a path may be, so local_path
  // turns it down.
  huge += "file:///" + std::string(kMaxUriListBytes, 'y');
  const auto cut = paths_from_uri_list(huge);
  EXPECT_EQ(cut.paths, std::vector<std::string>{"/first"});
}

}  // namespace
}  // namespace marvolt::shell
