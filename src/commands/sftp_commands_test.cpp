// The file browser's commands as the page calls them through the command table: argument
// checks, the error record the page receives, and the transfer mode switch.
#include "commands/sftp_commands.hpp"
#include "commands/table_test_support.hpp"

#include "runtime/runtime.hpp"
#include "session/ssh/sftp/transfer.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace marvolt::commands {
namespace {

using namespace std::chrono_literals;
namespace sf = session::sftp;


class SftpCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::start();
    register_sftp_commands(table_);
  }
  Answer call(std::string command, std::string payload) {
    return call_command(table_, std::move(command), std::move(payload));
  }
  dispatch::CommandTable table_;
};

TEST_F(SftpCommands, ArgumentsAreCheckedBeforeTheBody) {
  const std::string not_found =
      R"({"code":"SESSION_NOT_FOUND","message":"SSH 会话不存在或已断开: s（请重新连接）"})";
  struct Case {
    std::string command, payload;
    bool reaches_body;
  };
  const std::vector<Case> cases = {
      {"sftp_read_file", R"({"sessionId":"s","path":"/f","maxBytes":-1})", false},
      {"sftp_read_file", R"({"sessionId":"s","path":"/f","maxBytes":1.5})", false},
      {"sftp_read_file", R"({"sessionId":"s","path":"/f","maxBytes":0})", true},
      {"sftp_set_permissions", R"({"sessionId":"s","path":"/f","permissions":4294967296})", false},
      {"sftp_set_permissions", R"({"sessionId":"s","path":"/f","permissions":420})", true},
      {"sftp_rename", R"({"sessionId":"s","from":"/a"})", false},
      {"sftp_list_dir", R"({"sessionId":"s","path":"/"})", true},
      {"sftp_download", R"({"sessionId":"s","remotePath":"/a","localPath":"/tmp/a","opId":"1"})", true},
      {"sftp_download_batch", R"({"sessionId":"s","files":[{"remotePath":"/a","localPath":"/tmp/a","opId":"1"}]})", true},
      {"sftp_download_batch", R"({"sessionId":"s","files":[{"remotePath":"/a","opId":"1"}]})", false},
      {"sftp_upload_batch", R"({"sessionId":"s","files":[]})", true},
      {"sftp_upload_batch", R"({"sessionId":"s","files":{"localPath":"/a"}})", false},
  };
  for (const auto& c : cases) {
    const auto a = call(c.command, c.payload);
    EXPECT_FALSE(a.ok) << c.payload;
    if (c.reaches_body) EXPECT_EQ(boost::json::parse(a.text), boost::json::parse(not_found)) << c.payload;
    else EXPECT_EQ(a.text.find("SESSION_NOT_FOUND"), std::string::npos) << c.payload;
  }
  for (const char* control : {"sftp_pause", "sftp_resume", "sftp_cancel"}) {
    const auto a = call(control, R"({"sessionId":"s","opId":"never-used"})");
    EXPECT_TRUE(a.ok && a.text == "null") << control;
  }
}

TEST_F(SftpCommands, TransferModeSetsAllFourValues) {
  const auto interactive = sf::transfer_tuning();
  EXPECT_EQ(interactive.rate, 2u << 20);
  EXPECT_EQ(interactive.download_depth, 4u);
  EXPECT_TRUE(call("sftp_set_transfer_mode", R"({"performance":true})").ok);
  const auto p = sf::transfer_tuning();
  EXPECT_EQ(std::vector<std::uint64_t>({p.rate, p.upload_count, p.upload_batch_bytes, p.download_depth}),
            std::vector<std::uint64_t>({16u << 20, 64, 512u << 10, 16}));
  for (const char* bad : {R"({"performance":"true"})", R"({"performance":1})", R"({"performance":null})"})
    EXPECT_FALSE(call("sftp_set_transfer_mode", bad).ok) << bad;
  EXPECT_EQ(sf::transfer_tuning().download_depth, 16u);
  EXPECT_TRUE(call("sftp_set_transfer_mode", R"({"performance":false})").ok);
  const auto back = sf::transfer_tuning();
  EXPECT_EQ(std::vector<std::uint64_t>({back.rate, back.upload_count, back.upload_batch_bytes, back.download_depth}),
            std::vector<std::uint64_t>({2u << 20, 16, 256u << 10, 4}));
}

}  // namespace
}  // namespace marvolt::commands
