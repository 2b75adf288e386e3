// The private work folders as the page asks for them through the command table.
#include "commands/work_folder_commands.hpp"
#include "commands/table_test_support.hpp"

#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

namespace marvolt::commands {
namespace {

namespace fs = std::filesystem;

// Points XDG_DATA_HOME at a scratch folder so that the command works there and not in the user's
// data. The process id in the name keeps parallel runs apart, and a leftover folder of the same
// name is removed first.
class WorkFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::start();
    register_work_folder_commands(table_);
    root_ = fs::temp_directory_path() / ("marvolt-work-folders-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    const char* old = std::getenv("XDG_DATA_HOME");
    // Copied into a string because the pointer from getenv may not survive the setenv that
    // follows.
    old_ = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
  }
  void TearDown() override {
    // A variable that was not set before is unset again, not left empty.
    if (old_) ::setenv("XDG_DATA_HOME", old_->c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
    fs::remove_all(root_);
  }
  static unsigned mode_of(const fs::path& p) {
    struct stat st{};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    // Drops the file type and keeps the permission bits: 040700 becomes 0700.
    return st.st_mode & 07777;
  }
  dispatch::CommandTable table_;
  fs::path root_;
  std::optional<std::string> old_;
};

TEST_F(WorkFolders, KnownFoldersAreMadeOwnerOnly) {
  for (const char* name : {"local-edit", "sftp_upload_tmp", "browser-downloads"}) {
    const fs::path expected = root_ / "marvolt" / name;
    // A folder that exists already open to others is closed again.
    fs::create_directories(expected);
    ::chmod(expected.c_str(), 0777);
    const auto answer = call_command(table_, "private_work_dir", std::string(R"({"name":")") + name + "\"}");
    ASSERT_TRUE(answer.ok) << answer.text;
    // The answer is JSON text, hence the quotes around the path.
    EXPECT_EQ(answer.text, "\"" + expected.string() + "\"");
    EXPECT_EQ(mode_of(expected), 0700u) << name;
  }
}

TEST_F(WorkFolders, OtherNamesAreRefused) {
  // "local-edit/.." starts with a known name and "db" is a plain but unlisted one; both must fail,
  // as only a whole match counts.
  for (const char* name : {"", "..", "../x", "local-edit/..", "db"}) {
    const auto answer = call_command(table_, "private_work_dir", std::string(R"({"name":")") + name + "\"}");
    EXPECT_FALSE(answer.ok) << name;
  }
  // Joined below `root_`/marvolt, "../x" would have ended up here.
  EXPECT_FALSE(fs::exists(root_ / "x"));
}

}  // namespace
}  // namespace marvolt::commands
