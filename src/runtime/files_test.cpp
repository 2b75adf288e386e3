/*
 * Checks the name cutting on plain strings and the file creation against a real temporary folder.
 * The fixture gives each test its own empty folder and an open descriptor for it. Files made by
 * one call stay on disk, so later calls in the same test meet taken names and must move on to the
 * next number.
 */
#include "runtime/files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

namespace marvolt::files {
namespace {

namespace fs = std::filesystem;

class NewFiles : public ::testing::Test {
 protected:
  // Process id and test name keep parallel runs apart; the removal clears what an earlier run with
  // the same id left behind.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("files-test-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    folder_ = *open_folder(dir_.string());
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The descriptor closes on return but the file stays, which is how a second call with the same
  // name finds it taken.
  std::string create(std::string_view name) {
    auto f = create_new_file(folder_.get(), name);
    EXPECT_TRUE(f) << name;
    return f ? f->name : std::string();
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path dir_;
  UniqueFd folder_;
};

TEST(CutUtf8, NeverSplitsACharacter) {
  struct Case {
    std::string in;
    std::size_t max;
    std::string out;
  };
  const std::string e_acute = "\xC3\xA9";     // 2 bytes
  const std::string han = "\xE6\x96\x87";     // 3 bytes
  const std::string emoji = "\xF0\x9F\x98\x80";  // 4 bytes
  // The limits fall inside, at the end of and beyond a character. In the stray-byte case the walk
  // back reaches "a", whose one byte ends before the cut, so the limit of 3 stands.
  const Case cases[] = {
      {"abc", 3, "abc"},
      {"abcd", 3, "abc"},
      {"a" + e_acute, 2, "a"},
      {"a" + e_acute, 3, "a" + e_acute},
      {han + han, 4, han},
      {han + han, 5, han},
      {han + han, 6, han + han},
      {"ab" + emoji, 5, "ab"},
      {"ab" + emoji, 6, "ab" + emoji},
      {"a\x80\x80\x80\x80\x80", 3, "a\x80\x80"},  // stray continuation bytes count one each
      {"", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cut_utf8(c.in, c.max), c.out) << c.in << " / " << c.max;
}

TEST_F(NewFiles, TakenNamesAreNumberedAndNothingIsReplaced) {
  std::ofstream(dir_ / "report.pdf") << "old";
  EXPECT_EQ(create("report.pdf"), "report (1).pdf");
  EXPECT_EQ(create("report.pdf"), "report (2).pdf");
  EXPECT_EQ(read(dir_ / "report.pdf"), "old");
  EXPECT_EQ(create("notes"), "notes");
  EXPECT_EQ(create("notes"), "notes (1)");
  EXPECT_EQ(create(".bashrc"), ".bashrc");
  EXPECT_EQ(create(".bashrc"), ".bashrc (1)");  // a leading dot starts no extension
  EXPECT_EQ(create("a.tar.gz"), "a.tar.gz");
  EXPECT_EQ(create("a.tar.gz"), "a.tar (1).gz");
}

TEST_F(NewFiles, APlantedLinkIsNeverFollowed) {
  const fs::path outside = dir_.parent_path() / ("files-test-outside-" + std::to_string(::getpid()));
  std::ofstream(outside) << "precious";
  fs::create_symlink(outside, dir_ / "x");
  // An open with O_CREAT but without O_EXCL or O_NOFOLLOW would create this link's target.
  fs::create_symlink(dir_ / "missing-target", dir_ / "dangling");
  EXPECT_EQ(create("x"), "x (1)");
  EXPECT_EQ(create("dangling"), "dangling (1)");
  EXPECT_EQ(read(outside), "precious");
  EXPECT_FALSE(fs::exists(dir_ / "missing-target"));
  // This file lies beside the test folder, so TearDown would not remove it.
  fs::remove(outside);
}

TEST_F(NewFiles, LongNamesAreCutToFitWithTheirNumber) {
  const std::string han = "\xE6\x96\x87";
  std::string name;
  for (int i = 0; i < 100; ++i) name += han;  // 300 bytes
  name += ".txt";
  // 304 bytes are cut to 255, exactly 85 characters of 3 bytes.
  const std::string first = create(name);
  EXPECT_EQ(first.size(), 255u);
  EXPECT_EQ(first.substr(0, 3), han);
  // The mark takes 4 bytes, leaving 251 for the stem; 83 whole characters fill 249, so the result
  // has 253 bytes.
  const std::string second = create(first);
  EXPECT_LE(second.size(), 255u);
  EXPECT_TRUE(second.ends_with(" (1)")) << second;  // the cut name lost its ".txt"
  EXPECT_TRUE(fs::exists(dir_ / first));
  EXPECT_TRUE(fs::exists(dir_ / second));
}

TEST_F(NewFiles, NamesThatAreNoSingleComponentAreRefused) {
  for (std::string_view bad : {"", ".", "..", "a/b", "../x"}) {
    EXPECT_FALSE(create_new_file(folder_.get(), bad)) << bad;
  }
  EXPECT_TRUE(fs::is_empty(dir_));
}

}  // namespace
}  // namespace marvolt::files
