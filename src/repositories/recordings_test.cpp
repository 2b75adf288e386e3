#include "repositories/recordings.hpp"

#include "db/store_test_support.hpp"
#include "repositories/setting_repo.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
  EXPECT_TRUE(list_recordings().value().empty());

  s.init();
  const auto chosen = db::testing::make_temp_dir("rec") / "nested" / "dir";
  ASSERT_TRUE(set_setting_value("recording_dir", chosen.string()));
  EXPECT_EQ(get_recording_dir().value(), chosen.string());
  EXPECT_EQ(ensure_recording_dir().value(), chosen.string());
  EXPECT_TRUE(std::filesystem::is_directory(chosen));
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
  for (auto name : {"rec_2.txt", "notes.json", "REC_3.json"}) std::ofstream(dir / name) << "x";
  EXPECT_THAT(list_recordings().value(), ::testing::ElementsAre("rec_1.json"));

  EXPECT_EQ(load_recording("rec_none").error(), "录制文件不存在");
  EXPECT_TRUE(delete_recording("rec_none"));
  for (std::string bad : {"../x", "a\\b", "a/b", "..", ".", "", "c:d"}) {
    EXPECT_FALSE(save_recording(bad, "x")) << bad;
    EXPECT_FALSE(load_recording(bad)) << bad;
    EXPECT_FALSE(delete_recording(bad)) << bad;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.parent_path() / "x.json"));

  const auto source = dir / "incoming.cast";
  std::ofstream(source) << content;
  auto id = import_recording_file(source.string());
  ASSERT_TRUE(id) << id.error();
  EXPECT_THAT(*id, ::testing::MatchesRegex("rec_[0-9]{13}_[0-9a-f]{6}"));
  EXPECT_EQ(load_recording(*id).value(), content);
  std::ofstream(dir / "bad.bin", std::ios::binary) << std::string("\xff\xfe", 2);
  EXPECT_THAT(import_recording_file((dir / "bad.bin").string()).error(), ::testing::StartsWith("读取文件失败: "));

  const auto exported = dir / "out.json";
  ASSERT_TRUE(export_recording("ignored", exported.string(), "exported"));
  EXPECT_EQ(db::testing::read_bytes(exported), "exported");
  ASSERT_TRUE(delete_recording("rec_1"));
  EXPECT_FALSE(std::filesystem::exists(dir / "rec_1.json"));
}

}  // namespace
}  // namespace marvolt::repositories
