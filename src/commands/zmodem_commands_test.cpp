// The ZMODEM command rows against a session loop played by the test on a real request queue.

#include "commands/zmodem_commands.hpp"

#include "commands/session_test_support.hpp"
#include "zmodem/trace.hpp"

#include <gtest/gtest.h>

namespace marvolt::commands {
namespace {

using session::SshSessionCommand;
using testing::call;
using testing::err;
using testing::ok;
using testing::ScriptedSession;

class ZmodemCommands : public ::testing::Test {
 protected:
  // The table member is constructed before this body runs, although it is declared below, so
  // registering into it here is valid. Each test gets its own freshly filled table.
  ZmodemCommands() { register_zmodem_commands(table); }
  dispatch::CommandTable table;
};

TEST_F(ZmodemCommands, EachRequestReachesTheSessionsQueueAsGiven) {
  ScriptedSession s("zm-live");
  EXPECT_EQ(call(table, "ssh_zmodem_send",
                 R"({"id":"zm-live","files":[{"path":"/tmp/a b.txt","name":"a b.txt","size":0,"mtime":null},
                                             {"path":"/tmp/résumé 文件.txt","name":"résumé 文件.txt","size":7,
                                              "mtime":1700000000,"extra":true}]})"),
            ok("null"));
  // The take follows the call directly, so a request of the wrong kind is caught next to the
  // command that queued it.
  const auto send = s.take_as<SshSessionCommand::ZmodemSend>();
  // A null mtime arrives as nullopt, a size of 0 stays 0, and the unknown key "extra" in the
  // second record is ignored rather than refused. Spaces and non-ASCII characters in paths must
  // survive unchanged.
  EXPECT_EQ(send.files, (std::vector<models::ZmodemFileInfo>{{"/tmp/a b.txt", "a b.txt", 0, std::nullopt},
                                                              {"/tmp/résumé 文件.txt", "résumé 文件.txt", 7, 1700000000}}));

  EXPECT_EQ(call(table, "ssh_zmodem_receive", R"({"id":"zm-live","dir":"/home/u/下载"})"), ok("null"));
  EXPECT_EQ(s.take_as<SshSessionCommand::ZmodemReceive>().folder, "/home/u/下载");

  EXPECT_EQ(call(table, "ssh_zmodem_cancel", R"({"id":"zm-live"})"), ok("null"));
  (void)s.take_as<SshSessionCommand::ZmodemCancel>();
  // Three commands and three takes leave nothing behind, which shows that no command queued a
  // second request.
  EXPECT_EQ(s.queued(), 0u);
}

TEST_F(ZmodemCommands, NothingIsQueuedWithoutALiveLoopWithRoom) {
  // Another kind of session is no SSH session; a full queue and an ended loop refuse at once.
  session::register_session_kind("zm-telnet", session::SessionKind::Telnet);
  ScriptedSession full("zm-full");
  // Nothing takes from this queue, so exactly kSessionQueueCapacity cancels are accepted and the
  // next request finds no room. ASSERT stops at the first refusal, because the cases below mean
  // nothing unless the queue is really full.
  for (std::size_t i = 0; i < session::kSessionQueueCapacity; ++i)
    ASSERT_EQ(call(table, "ssh_zmodem_cancel", R"({"id":"zm-full"})"), ok("null"));
  ScriptedSession ended("zm-ended");
  ended.end();
  const struct {
    std::string id;
    testing::Answer answer;
  } cases[] = {
      {"zm-none", err("会话不存在")},
      {"zm-telnet", err("会话不存在")},
      {"zm-full", err("发送失败: no available capacity")},
      {"zm-ended", err("发送失败: channel closed")},
  };
  // Runs all three transfer commands against every case, 12 calls in total, since they must give
  // the same answer for the same session state. The id is printed on failure to tell the cases
  // apart.
  for (const auto& c : cases) {
    EXPECT_EQ(call(table, "ssh_zmodem_send", R"({"id":")" + c.id + R"(","files":[]})"), c.answer) << c.id;
    EXPECT_EQ(call(table, "ssh_zmodem_receive", R"({"id":")" + c.id + R"(","dir":"/tmp"})"), c.answer) << c.id;
    EXPECT_EQ(call(table, "ssh_zmodem_cancel", R"({"id":")" + c.id + R"("})"), c.answer) << c.id;
  }
  // The three refused requests neither joined the full queue nor pushed out older entries.
  EXPECT_EQ(full.queued(), session::kSessionQueueCapacity);
  // The kind was registered through a free function, not an object with a destructor, so it has to
  // be removed by hand.
  session::remove_session_kind("zm-telnet");
}

TEST_F(ZmodemCommands, TheDebugSwitchNeedsABoolean) {
  EXPECT_EQ(call(table, "ssh_zmodem_debug", R"({"enabled":true})"), ok("null"));
  EXPECT_TRUE(zmodem::ZMODEM_DEBUG.load());
  EXPECT_EQ(call(table, "ssh_zmodem_debug", R"({"enabled":false})"), ok("null"));
  EXPECT_FALSE(zmodem::ZMODEM_DEBUG.load());
  EXPECT_FALSE(call(table, "ssh_zmodem_debug", R"({})").ok);
  EXPECT_FALSE(call(table, "ssh_zmodem_debug", R"({"enabled":"yes"})").ok);
  // The flag was false before the two refused calls, so a missing value or the text "yes" being
  // taken as true would show here.
  EXPECT_FALSE(zmodem::ZMODEM_DEBUG.load());
}

}  // namespace
}  // namespace marvolt::commands
