#include "commands/ssh_auth_commands.hpp"

#include "commands/store_test_support.hpp"
#include "session/ssh/auth_prompts.hpp"
#include "session/ssh/hostkey.hpp"
#include "ssh_protocol/async/coroutine_warnings.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace marvolt::commands {
namespace {

using testing::call;
using testing::err;
using testing::ok;
namespace ssh = session::ssh;

dispatch::CommandTable table() {
  dispatch::CommandTable t;
  register_ssh_auth_commands(t);
  return t;
}

template <class T>
std::optional<T> received(ssh::PendingPrompt<T>& prompt) {
  boost::asio::io_context io;
  std::optional<T> got;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { got = co_await prompt.wait(); }, boost::asio::detached);
  io.run_for(std::chrono::milliseconds(200));
  return got;
}

TEST(SshAuthCommands, ArgumentsAsThePageSendsThem) {
  const auto t = table();
  struct Row {
    std::string command, args;
    testing::Answer want;
  };
  const Row rows[] = {
      // Nothing waits: the texts of the pending maps.
      {"ssh_password_response", R"({"id":"none-1","password":"pw"})", err("未找到等待中的密码认证请求")},
      {"ssh_password_response", R"({"id":"none-1"})", err("未找到等待中的密码认证请求")},  // a cancel is valid
      {"ssh_keyboard_interactive_response", R"({"id":"none-1","responses":[]})", err("没有等待中的键盘交互认证")},
      {"ssh_hostkey_confirm", R"({"sessionId":"none-1"})", err("未找到待确认的 Host Key 请求: none-1")},
      {"ssh_hostkey_reject", R"({"sessionId":"none-1"})", err("未找到待确认的 Host Key 请求: none-1")},
      // Argument errors stop before the body.
      {"ssh_password_response", R"({"id":"x","password":5})",
       err("invalid args `password` for command `ssh_password_response`: invalid type: integer `5`, expected a string")},
      {"ssh_keyboard_interactive_response", R"({"id":"x","responses":null})",
       err("invalid args `responses` for command `ssh_keyboard_interactive_response`: invalid type: null, expected "
           "a sequence")},
      {"ssh_hostkey_confirm", R"({"id":"x"})",
       err("invalid args `sessionId` for command `ssh_hostkey_confirm`: command ssh_hostkey_confirm missing required "
           "key sessionId")},
  };
  for (const auto& r : rows) EXPECT_EQ(call(t, r.command, r.args), r.want) << r.command << " " << r.args;
}

TEST(SshAuthCommands, AnswersReachTheWaitingLogin) {
  const auto t = table();
  auto password = ssh::file_password_prompt("cmd-1");
  EXPECT_EQ(call(t, "ssh_password_response", R"({"id":"cmd-1","password":"p w\n"})"), ok("null"));
  auto got = received(password);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, std::optional<std::string>("p w\n"));  // as typed

  auto cancel = ssh::file_password_prompt("cmd-1");
  EXPECT_EQ(call(t, "ssh_password_response", R"({"id":"cmd-1","password":null})"), ok("null"));
  auto none = received(cancel);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);

  auto round = ssh::file_keyboard_interactive_prompt("cmd-1_jump_h2");
  EXPECT_EQ(call(t, "ssh_keyboard_interactive_response", R"({"id":"cmd-1_jump_h2","responses":["a","123456"]})"),
            ok("null"));
  auto answers = received(round);
  ASSERT_TRUE(answers);
  EXPECT_EQ(*answers, (std::vector<std::string>{"a", "123456"}));

  ssh::request_host_key_decision({"cmd-2", "h", 22},
                                 ssh::host_key_request(ssh::verdict::NewHost{"SHA256:x", "ssh-ed25519", "ssh-ed25519 AA"}));
  EXPECT_EQ(call(t, "ssh_hostkey_reject", R"({"sessionId":"cmd-2"})"), ok("null"));
}

}  // namespace
}  // namespace marvolt::commands
