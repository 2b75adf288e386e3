/*
 * Checks where recordings are kept, how they are saved, loaded, listed, deleted, imported and
 * exported, and which modes their files and folders get, all on real temporary folders. The folder
 * is steered by the recording_dir setting or, without it, by XDG_DOCUMENTS_DIR. The environment
 * and the umask belong to the whole process, so the tests that change them clear or restore them
 * at the end.
 */
#include "repositories/recordings.hpp"

#include "db/store_test_support.hpp"
#include "repositories/setting_repo.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

namespace marvolt::repositories {
namespace {

using db::testing::StoreSandbox;

TEST(Recordings, FolderFromSettingOrDocuments) {
  StoreSandbox s;
  const auto docs = db::testing::make_temp_dir("docs");
  ::setenv("XDG_DOCUMENTS_DIR", docs.c_str(), 1);
  // Without a database the default folder is used; it is not created by the query.
  EXPECT_EQ(get_recording_dir().value(), (docs / "Calvex" / "recordings").string());
  EXPECT_FALSE(std::filesystem::exists(docs / "Calvex"));
  // A folder that does not exist lists as empty, not as an error.
  EXPECT_TRUE(list_recordings().value().empty());

  s.init();
  // Neither nested nor dir exists yet, so the parent has to be made before the folder itself.
  const auto chosen = db::testing::make_temp_dir("rec") / "nested" / "dir";
  ASSERT_TRUE(set_setting_value("recording_dir", chosen.string()));
  EXPECT_EQ(get_recording_dir().value(), chosen.string());
  EXPECT_EQ(ensure_recording_dir().value(), chosen.string());
  EXPECT_TRUE(std::filesystem::is_directory(chosen));
  // An empty setting counts as no setting, which brings the default folder back.
  ASSERT_TRUE(set_setting_value("recording_dir", ""));
  EXPECT_EQ(get_recording_dir().value(), (docs / "Calvex" / "recordings").string());
  ::unsetenv("XDG_DOCUMENTS_DIR");
}

TEST(Recordings, SaveLoadListDeleteImport) {
  StoreSandbox s;
  s.init();
  const auto dir = db::testing::make_temp_dir("rec");
  ASSERT_TRUE(set_setting_value("recording_dir", dir.string()));
  const std::string content = R"({"version":2,"events":[[0.1,"o","中文"]]})";
  ASSERT_TRUE(save_recording("rec_1", content));
  EXPECT_EQ(load_recording("rec_1").value(), content);
  // One name for each way to miss the filter: wrong suffix, wrong prefix, wrong case.
  for (auto name : {"rec_2.txt", "notes.json", "REC_3.json"}) std::ofstream(dir / name) << "x";
  EXPECT_THAT(list_recordings().value(), ::testing::ElementsAre("rec_1.json"));

  EXPECT_EQ(load_recording("rec_none").error(), "录制文件不存在");
  // Loading a missing recording is an error, while deleting it is not.
  EXPECT_TRUE(delete_recording("rec_none"));
  for (std::string bad : {"../x", "a\\b", "a/b", "..", ".", "", "c:d"}) {
    EXPECT_FALSE(save_recording(bad, "x")) << bad;
    EXPECT_FALSE(load_recording(bad)) << bad;
    EXPECT_FALSE(delete_recording(bad)) << bad;
  }
  // This is where ../x would have landed, one level above the folder.
  EXPECT_FALSE(std::filesystem::exists(dir.parent_path() / "x.json"));

  // The source may have any name or suffix; only its content has to be valid UTF-8.
  const auto source = dir / "incoming.cast";
  std::ofstream(source) << content;
  auto id = import_recording_file(source.string());
  ASSERT_TRUE(id) << id.error();
  // Current times in milliseconds have 13 digits, and will until the year 2286.
  EXPECT_THAT(*id, ::testing::MatchesRegex("rec_[0-9]{13}_[0-9a-f]{6}"));
  EXPECT_EQ(load_recording(*id).value(), content);
  // The byte FF does not occur in valid UTF-8, so the import has to fail while reading, before
  // anything is saved.
  std::ofstream(dir / "bad.bin", std::ios::binary) << std::string("\xff\xfe", 2);
  EXPECT_THAT(import_recording_file((dir / "bad.bin").string()).error(), ::testing::StartsWith("读取文件失败: "));

  const auto exported = dir / "out.json";
  ASSERT_TRUE(export_recording("ignored", exported.string(), "exported"));
  EXPECT_EQ(db::testing::read_bytes(exported), "exported");
  ASSERT_TRUE(delete_recording("rec_1"));
  EXPECT_FALSE(std::filesystem::exists(dir / "rec_1.json"));
}

// A recording holds what a terminal showed and what was typed there: its files are the
// user's alone, in folders that are too, whatever the umask; the default folder is narrowed
// when an older version left it open, a folder the user chose keeps its mode.
TEST(Recordings, FilesAndFoldersAreTheUsersAlone) {
  namespace fs = std::filesystem;
  // 01000 lies outside the 0777 mask, so a path that cannot be examined matches none of the
  // expected modes.
  const auto mode = [](const fs::path& p) {
    struct stat st{};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 01000;
  };
  // Under this umask a plain mkdir gives 0755 and a plain new file 0644, so the narrower modes
  // checked below must come from the code under test.
  const mode_t old_umask = ::umask(022);
  StoreSandbox s;
  s.init();
  const auto docs = db::testing::make_temp_dir("docs");
  ::setenv("XDG_DOCUMENTS_DIR", docs.c_str(), 1);
  const auto made = docs / "Calvex" / "recordings";

  ASSERT_TRUE(save_recording("rec_new", "{}"));
  EXPECT_EQ(mode(docs / "Calvex"), 0700u);
  EXPECT_EQ(mode(made), 0700u);
  EXPECT_EQ(mode(made / "rec_new.json"), 0600u);

  // As an older version left them.
  fs::permissions(made, fs::perms(0755));
  std::ofstream(made / "rec_old.json") << "{}";
  fs::permissions(made / "rec_old.json", fs::perms(0644));
  // No folder is chosen and none is missing, which is the one case where an existing folder is
  // narrowed.
  ASSERT_TRUE(ensure_recording_dir());
  EXPECT_EQ(mode(made), 0700u);
  // The file exists with 0644, and the mode passed to open() does not affect it, so 0600 here
  // shows that saving narrows the file as well.
  ASSERT_TRUE(save_recording("rec_old", R"({"renamed":true})"));
  EXPECT_EQ(mode(made / "rec_old.json"), 0600u);

  const auto chosen = db::testing::make_temp_dir("chosen");
  fs::permissions(chosen, fs::perms(0755));
  // The chosen base exists while a and b do not: the two that get made are private, and the base
  // keeps its 0755.
  ASSERT_TRUE(set_setting_value("recording_dir", (chosen / "a" / "b").string()));
  ASSERT_TRUE(save_recording("rec_c", "{}"));
  EXPECT_EQ(mode(chosen), 0755u);
  EXPECT_EQ(mode(chosen / "a"), 0700u);
  EXPECT_EQ(mode(chosen / "a" / "b" / "rec_c.json"), 0600u);
  // Now the setting names an existing folder directly, so nothing is made and its mode must stay.
  ASSERT_TRUE(set_setting_value("recording_dir", chosen.string()));
  ASSERT_TRUE(ensure_recording_dir());
  EXPECT_EQ(mode(chosen), 0755u);

  // An export to a new file is private too, because open() creates it with 0600.
  ASSERT_TRUE(export_recording("rec_c", (chosen / "out.cast").string(), "x"));
  EXPECT_EQ(mode(chosen / "out.cast"), 0600u);
  ::unsetenv("XDG_DOCUMENTS_DIR");
  ::umask(old_umask);
}

}  // namespace
}  // namespace marvolt::repositories
