/*
 * These tests pin down how `beside` builds the names a transfer writes next to its target. One
 * runs a table of short names that must come back with the suffix simply appended, the other takes
 * names too long for that and checks length, folder, suffix, repeatability and distinctness. They
 * are pure string tests and touch no file system.
 */
#include "session/ssh/sftp/temp_names.hpp"

#include <gtest/gtest.h>

#include <string>

namespace marvolt::session::sftp {
namespace {

// Without a slash, `rfind` gives `npos`, and `npos + 1` wraps to 0, so the whole path is returned.
std::string last_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

TEST(TransferTempNames, ShortNamesGetTheSuffixAppended) {
  struct Case {
    std::string path, suffix, want;
  };
  const Case cases[] = {
      {"/srv/a.txt", ".marvolt.part.42", "/srv/a.txt.marvolt.part.42"},
      {"/srv/a.txt", ".marvolt.bak.42", "/srv/a.txt.marvolt.bak.42"},
      {"a.txt", ".marvolt.part", "a.txt.marvolt.part"},
      // exactly 255 bytes with the suffix: still plain
      {"/d/" + std::string(255 - 13, 'x'), ".marvolt.part", "/d/" + std::string(255 - 13, 'x') + ".marvolt.part"},
  };
  for (const auto& c : cases) EXPECT_EQ(beside(c.path, c.suffix), c.want) << c.path;
}

TEST(TransferTempNames, LongNamesAreCutToFitInTheSameFolderAndStayDistinct) {
  const std::string suffix = ".marvolt.part.op-1234567890";
  // The suffix has 27 bytes and the digest mark 9, which leaves 255 - 27 - 9 = 219 bytes of the
  // name. `a` and `b` first differ at their 250th byte, so the digest alone keeps them apart.
  const std::string a = "/home/u/" + std::string(250, 'a');
  const std::string b = "/home/u/" + std::string(249, 'a') + "b";
  // 84 three-byte characters (252 bytes) plus ".txt": the cut must not split a character.
  std::string han;
  for (int i = 0; i < 84; ++i) han += "\xe6\x96\x87";
  const std::string c = "/tmp/" + han + ".txt";
  for (const auto& path : {a, b, c}) {
    const std::string t = beside(path, suffix);
    EXPECT_LE(last_name(t).size(), kNameMax) << t;
    EXPECT_EQ(t.substr(0, t.rfind('/')), path.substr(0, path.rfind('/')));
    EXPECT_TRUE(t.ends_with(suffix));
    EXPECT_EQ(beside(path, suffix), t) << "the same target gives the same name";
  }
  EXPECT_NE(beside(a, suffix), beside(b, suffix));
  const std::string tc = last_name(beside(c, suffix));
  const std::string kept = tc.substr(0, tc.find('~'));
  EXPECT_EQ(kept.size() % 3, 0u) << "cut on a character boundary";
}

}  // namespace
}  // namespace marvolt::session::sftp
