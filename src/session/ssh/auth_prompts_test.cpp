#include "session/ssh/auth_prompts.hpp"

#include "ssh_protocol/async/coroutine_warnings.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace marvolt::session::ssh {
namespace {

namespace asio = boost::asio;

// What a waiter received: nothing yet, the prompt gone, or an answer.
template <class T>
struct Received {
  bool done = false;
  std::optional<T> value;
};

template <class T>
Received<T> wait_now(PendingPrompt<T>& prompt) {
  asio::io_context io;
  Received<T> r;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        r.value = co_await prompt.wait();
        r.done = true;
      },
      asio::detached);
  io.run_for(std::chrono::milliseconds(200));
  return r;
}

TEST(PendingPrompts, AnswersReachTheWaiterOnce) {
  EXPECT_EQ(answer_password_prompt("s1", "pw").error(), "未找到等待中的密码认证请求");
  EXPECT_EQ(answer_keyboard_interactive_prompt("s1", {"x"}).error(), "没有等待中的键盘交互认证");

  auto password = file_password_prompt("s1");
  auto rounds = file_keyboard_interactive_prompt("s1");
  EXPECT_TRUE(has_pending_prompt(PromptKind::Password, "s1"));
  ASSERT_TRUE(answer_password_prompt("s1", "pw"));
  // The answer takes the prompt: a second one finds none.
  EXPECT_EQ(answer_password_prompt("s1", "again").error(), "未找到等待中的密码认证请求");
  ASSERT_TRUE(answer_keyboard_interactive_prompt("s1", {}));  // an empty list is passed on as it is

  auto got = wait_now(password);
  ASSERT_TRUE(got.done && got.value);
  EXPECT_EQ(*got.value, std::optional<std::string>("pw"));
  auto answers = wait_now(rounds);
  ASSERT_TRUE(answers.done && answers.value);
  EXPECT_TRUE(answers.value->empty());
}

TEST(PendingPrompts, CancelNewerPromptAndLateAnswers) {
  // A missing password is the user's cancel, handed over as such.
  {
    auto p = file_password_prompt("s2");
    ASSERT_TRUE(answer_password_prompt("s2", std::nullopt));
    auto got = wait_now(p);
    ASSERT_TRUE(got.done && got.value);
    EXPECT_EQ(*got.value, std::nullopt);
  }
  // A newer prompt of the same identifier replaces the older one, whose waiter sees it gone.
  {
    auto older = file_password_prompt("s2");
    auto newer = file_password_prompt("s2");
    ASSERT_TRUE(answer_password_prompt("s2", "for the newer"));
    auto old_got = wait_now(older);
    EXPECT_TRUE(old_got.done);
    EXPECT_FALSE(old_got.value);
    auto new_got = wait_now(newer);
    ASSERT_TRUE(new_got.value);
    EXPECT_EQ(*new_got.value, std::optional<std::string>("for the newer"));
    // The older waiter going away later does not take the newer prompt with it.
    auto third = file_password_prompt("s2");
    { auto gone = std::move(older); }
    EXPECT_TRUE(has_pending_prompt(PromptKind::Password, "s2"));
  }
  // A waiter that stops waiting (its deadline, its login dropped) withdraws its prompt.
  {
    auto p = file_keyboard_interactive_prompt("s3");
  }
  EXPECT_FALSE(has_pending_prompt(PromptKind::KeyboardInteractive, "s3"));
  EXPECT_EQ(answer_keyboard_interactive_prompt("s3", {"late"}).error(), "没有等待中的键盘交互认证");
}

TEST(PendingPrompts, CleanUpTakesTheSessionAndItsJumpHosts) {
  auto own = file_password_prompt("sess");
  auto hop = file_keyboard_interactive_prompt(jump_host_session_id("sess", "j7"));
  auto other = file_password_prompt("sess2");
  auto other_hop = file_keyboard_interactive_prompt("sess2_jump_j7");
  remove_pending_auth_prompts("sess", 1);
  EXPECT_FALSE(has_pending_prompt(PromptKind::Password, "sess"));
  EXPECT_FALSE(has_pending_prompt(PromptKind::KeyboardInteractive, "sess_jump_j7"));
  EXPECT_TRUE(has_pending_prompt(PromptKind::Password, "sess2"));
  EXPECT_TRUE(has_pending_prompt(PromptKind::KeyboardInteractive, "sess2_jump_j7"));
  // The waiters see their prompts gone; a later answer finds none.
  EXPECT_FALSE(wait_now(own).value);
  EXPECT_FALSE(wait_now(hop).value);
  EXPECT_EQ(answer_password_prompt("sess", "late").error(), "未找到等待中的密码认证请求");
  remove_pending_auth_prompts("sess2", 1);
}

TEST(PendingPrompts, JumpHostIdentifiers) {
  EXPECT_EQ(jump_host_session_id("ssh-1", "j7"), "ssh-1_jump_j7");
  const std::pair<std::string_view, std::string_view> bases[] = {
      {"ssh-1", "ssh-1"}, {"ssh-1_jump_j7", "ssh-1"}, {"ssh-test-abc_jump_", "ssh-test-abc"}, {"", ""}};
  for (const auto& [id, base] : bases) EXPECT_EQ(base_session_id(id), base) << id;
}

}  // namespace
}  // namespace marvolt::session::ssh
