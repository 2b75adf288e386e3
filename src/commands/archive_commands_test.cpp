// The archive and local-path commands as the page calls them through the command table.
#include "commands/archive_commands.hpp"
#include "commands/table_test_support.hpp"

#include "archive/operations.hpp"
#include "runtime/events.hpp"
#include "runtime/runtime.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include <unistd.h>

namespace marvolt::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using dispatch::Json;


class ArchiveCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::start();
    register_archive_commands(table_);
    // The temporary folder of the commands is this test's own.
    root_ = fs::temp_directory_path() / ("marvolt-archive-cmd-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "tmp");
    old_tmpdir_ = std::getenv("TMPDIR") ? std::optional<std::string>(std::getenv("TMPDIR")) : std::nullopt;
    ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
  }
  void TearDown() override {
    if (old_tmpdir_) ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    else ::unsetenv("TMPDIR");
    fs::remove_all(root_);
  }

  Answer call(std::string command, std::string payload) {
    return call_command(table_, std::move(command), std::move(payload));
  }

  static std::string quoted(const fs::path& p) { return boost::json::serialize(boost::json::string(p.string())); }
  static void write(const fs::path& p, const std::string& s) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << s;
  }

  dispatch::CommandTable table_;
  fs::path root_;
  std::optional<std::string> old_tmpdir_;
};

TEST_F(ArchiveCommands, CompressThenExtractAnswerTheirResults) {
  write(root_ / "src" / "docs" / "a.txt", "a");
  const fs::path archive = root_ / "tmp" / "marvolt_op.tar.gz";
  auto packed = call("archive_compress_folder", R"({"folderPath":)" + quoted(root_ / "src" / "docs") +
                                                    R"(,"outputPath":)" + quoted(archive) + R"(,"opId":"up"})");
  ASSERT_TRUE(packed.ok) << packed.text;
  EXPECT_EQ(packed.text, R"({"output_path":)" + quoted(archive) +
                             R"(,"root_folder":null,"skipped_count":0,"skipped_paths":[],"changed_count":0,"changed_paths":[]})");
  write(root_ / "down" / "docs", "a file in the way");
  auto unpacked = call("archive_extract", R"({"archivePath":)" + quoted(archive) + R"(,"outputFolder":)" +
                                              quoted(root_ / "down") + R"(,"opId":"down"})");
  ASSERT_TRUE(unpacked.ok) << unpacked.text;
  EXPECT_EQ(unpacked.text, R"({"output_path":)" + quoted(root_ / "down") +
                               R"(,"root_folder":"docs_1","skipped_count":0,"skipped_paths":[],"changed_count":0,"changed_paths":[]})");
  EXPECT_TRUE(fs::exists(root_ / "down" / "docs_1" / "a.txt"));
}

TEST_F(ArchiveCommands, FailuresCarryTheirCodes) {
  write(root_ / "file.txt", "plain text, not a gzip stream");
  struct Case {
    std::string command;
    std::string payload;
    std::string answer;
  } cases[] = {
      {"archive_compress_folder",
       R"({"folderPath":)" + quoted(root_ / "nope") + R"(,"outputPath":"/dev/null/x","opId":"a"})",
       R"({"code":"COMPRESS_FAILED","message":"源文件夹不存在: )" + (root_ / "nope").string() + R"("})"},
      {"archive_extract", R"({"archivePath":)" + quoted(root_ / "nope.tgz") + R"(,"outputFolder":"/x","opId":"b"})",
       R"({"code":"EXTRACT_FAILED","message":"归档文件不存在: )" + (root_ / "nope.tgz").string() + R"("})"},
      {"archive_extract", R"({"archivePath":)" + quoted(root_ / "file.txt") + R"(,"outputFolder":"/x","opId":"b"})",
       R"({"code":"EXTRACT_FAILED","message":"读取归档条目失败: incorrect header check"})"},
      {"archive_cancel", R"({"opId":"never"})", "false"},
      {"is_directory", R"({"path":)" + quoted(root_ / "nope") + "}",
       R"({"code":"NOT_FOUND","message":"路径不存在: )" + (root_ / "nope").string() + R"("})"},
      {"is_directory", R"({"path":)" + quoted(root_ / "file.txt") + "}", "false"},
      {"is_directory", R"({"path":)" + quoted(root_) + "}", "true"},
  };
  for (const auto& c : cases) {
    auto a = call(c.command, c.payload);
    EXPECT_EQ(a.text, c.answer) << c.command << " " << c.payload;
    EXPECT_EQ(a.ok, c.answer == "false" || c.answer == "true") << c.command;
  }
  auto missing = call("archive_extract", R"({"archivePath":"a","opId":"b"})");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.text.find("outputFolder"), std::string::npos) << missing.text;
}

TEST_F(ArchiveCommands, CancelledWorkIsReportedAsCancelled) {
  EXPECT_EQ(archive_error("COMPRESS_FAILED", "x 操作已取消 y").code, "CANCELLED");
  EXPECT_EQ(archive_error("EXTRACT_FAILED", "other").code, "EXTRACT_FAILED");
  for (int i = 0; i < 30; ++i) write(root_ / "src" / "f" / std::to_string(i), "data");
  runtime::install_event_sink([](std::string_view, const boost::json::value& payload) {
    if (payload.at("phase") == "compressing") archive::cancel_archive_op("will-cancel");
  });
  auto a = call("archive_compress_folder", R"({"folderPath":)" + quoted(root_ / "src" / "f") + R"(,"outputPath":)" +
                                               quoted(root_ / "o.tgz") + R"(,"opId":"will-cancel"})");
  runtime::install_event_sink(nullptr);
  EXPECT_EQ(a.text, R"({"code":"CANCELLED","message":"操作已取消"})");
  EXPECT_FALSE(fs::exists(root_ / "o.tgz"));
}

TEST_F(ArchiveCommands, RemoveTempFileOnlyInsideTheTemporaryFolder) {
  const fs::path tmp = root_ / "tmp";
  write(tmp / "marvolt_x.tar.gz", "x");
  write(tmp / "sub" / "marvolt_y.tar.gz", "y");
  write(tmp / "Marvolt_x.tar.gz", "x");
  write(tmp / "report_marvolt_x.tar.gz", "x");
  write(root_ / "elsewhere" / "marvolt_z.tar.gz", "z");
  fs::create_directories(tmp / "marvolt_folder");
  fs::create_symlink(root_ / "elsewhere", tmp / "link");
  const std::string invalid = R"({"code":"INVALID_PATH","message":"只允许删除 marvolt 临时文件"})";
  struct Case {
    fs::path path;
    std::string answer;
    bool gone;
  } cases[] = {
      {tmp / "marvolt_x.tar.gz", "null", true},
      {tmp / "sub" / "marvolt_y.tar.gz", "null", true},
      {tmp / "marvolt_missing.tar.gz", "null", true},
      {tmp / "nofolder" / "marvolt_missing.tar.gz", "null", true},
      {tmp / "Marvolt_x.tar.gz", invalid, false},
      {tmp / "report_marvolt_x.tar.gz", invalid, false},
      {root_ / "elsewhere" / "marvolt_z.tar.gz", invalid, false},
      {tmp / "link" / "marvolt_z.tar.gz", invalid, false},  // a link out of the folder
      {tmp / "..", invalid, false},
      {"/", invalid, false},
  };
  for (const auto& c : cases) {
    auto a = call("remove_temp_file", R"({"path":)" + quoted(c.path) + "}");
    EXPECT_EQ(a.text, c.answer) << c.path;
    if (c.gone) {
      EXPECT_FALSE(fs::exists(c.path)) << c.path;
    } else {
      EXPECT_TRUE(fs::exists(c.path)) << c.path;
    }
  }
  auto folder = call("remove_temp_file", R"({"path":)" + quoted(tmp / "marvolt_folder") + "}");
  EXPECT_FALSE(folder.ok);
  EXPECT_TRUE(folder.text.starts_with(R"({"code":"DELETE_FAILED","message":"删除文件失败: )")) << folder.text;
  EXPECT_TRUE(fs::is_directory(tmp / "marvolt_folder"));
}

}  // namespace
}  // namespace marvolt::commands
