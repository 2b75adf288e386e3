/*
 * Sends invoke messages through small command tables and compares the serialised answers with
 * exact texts or, for the value readers' own messages, with their beginning. Call wraps a single
 * message: its responder fulfils a promise, so synchronous rows, pool tasks and coroutines are all
 * awaited in the same way. The Dispatch fixture starts the runtime that the asynchronous rows need
 * and builds a table for each test. The last two tests use a Responder and a table directly and
 * need no runtime.
 */
#include "dispatch/command_table.hpp"

#include "runtime/runtime.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <future>
#include <optional>
#include <string>

namespace marvolt::dispatch {
namespace {

using namespace std::chrono_literals;

// ok is true for resolve and false for reject. The text is serialised JSON, so a string answer
// carries its quotes.
struct Answer {
  bool ok;
  std::string text;
};

// Sends one call through `table` and waits for its answer.
struct Call {
  // Must stay declared before future, whose initialiser takes its state from this promise.
  std::promise<Answer> promise;
  std::future<Answer> future = promise.get_future();
  bool handled = false;

  Call(const CommandTable& table, std::string command, Payload payload) {
    InvokeMessage m;
    m.command = std::move(command);
    m.payload = std::move(payload);
    // The callback captures this, so a Call must stay in place until its answer has arrived. A
    // second set_value would throw, but Responder lets only the first answer through.
    m.responder = std::make_shared<Responder>([this](bool ok, std::string text) {
      promise.set_value({ok, std::move(text)});
    });
    // For a synchronous row the promise is already fulfilled when invoke returns; an asynchronous
    // row may fulfil it later from another thread.
    handled = table.invoke(std::move(m));
  }
  // Call it once per object, because future.get() gives up the shared state.
  Answer get() {
    EXPECT_EQ(future.wait_for(5s), std::future_status::ready);
    return future.get();
  }
};

// Parses any JSON despite its name; some cases pass arrays. Malformed text throws.
Json obj(std::string_view text) { return boost::json::parse(text); }

struct Pending {};  // a managed state nobody registered

// Each row stands for a different way through the arms: void, plain and std::expected results,
// optional arguments, injected state, a page channel, a coroutine and a pool task.
CommandTable sample_table() {
  CommandTable t;
  t.sync("greet", [](std::string name) { return "Hello, " + name; }, arg<std::string>("name"));
  t.sync("delete_group", [](std::string) {}, arg<std::string>("path"));
  t.sync(
      "set_group_tags", [](std::string, std::vector<std::string>) {}, arg<std::string>("path"),
      arg<std::vector<std::string>>("tagNames"));
  t.sync("list_hosts", [] { return std::vector<std::string>{"a"}; });
  t.sync(
      "get_host", [](std::string id) -> std::expected<std::string, std::string> {
        if (id == "missing") return std::unexpected("主机不存在");
        return id;
      },
      arg<std::string>("hostId"));
  // -1 stands for an absent or null port; no uint16_t can have that value, so it cannot be
  // confused with a port that was sent.
  t.sync(
      "maybe", [](std::optional<std::uint16_t> port) { return port ? int(*port) : -1; },
      opt<std::uint16_t>("port"));
  // The body never runs here: reading the state fails first, and that text is the answer.
  t.sync("take_pending", [](std::shared_ptr<Pending>) {}, state<Pending>("pending"));
  // Returns the parsed id so that a test can see it; nothing is sent over the channel.
  t.sync("stream", [](PageChannel c) { return c.id(); }, page_channel("onEvent"));
  t.async(
      "slow_echo",
      [](std::string text) -> boost::asio::awaitable<std::expected<std::string, std::string>> {
        // Suspends once and resumes through the executor, so the answer comes from a resumed
        // coroutine and not from its first run.
        co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
        co_return text;
      },
      arg<std::string>("text"));
  // Returns a plain value, so the arm posts it to the blocking pool instead of spawning a
  // coroutine.
  t.async("blocking_len", [](std::string text) { return text.size(); }, arg<std::string>("text"));
  return t;
}

class Dispatch : public ::testing::Test {
 protected:
  // Runs once before the suite's tests; without it the asynchronous rows would have nothing to run
  // on.
  static void SetUpTestSuite() { runtime::start(); }
  CommandTable table = sample_table();
};

TEST_F(Dispatch, NamesMatchExactly) {
  // Covers a difference in case, a trailing blank, an empty name and a name that has no row.
  for (const char* name : {"Greet", "greet ", "", "plugin:log|log"}) {
    Call c(table, name, obj("{}"));
    // The answer is not awaited: an unknown name leaves the responder unused, so none would come.
    EXPECT_FALSE(c.handled) << name;
  }
}

TEST_F(Dispatch, AnswersAndArgumentFailures) {
  const std::string bytes_err =
      "\"invalid args `path` for command `delete_group`: command delete_group expected a value for key path but "
      "the IPC call used a bytes payload\"";
  // The text is compared whole. Among the channel cases, 4294967296 is one more than the largest
  // 32-bit id, while "+42" is accepted and gives 42.
  const struct {
    const char* command;
    Payload payload;
    bool ok;
    std::string text;
  } cases[] = {
      {"greet", obj(R"({"name":"Ada"})"), true, "\"Hello, Ada\""},
      {"delete_group", obj("{}"), false,
       "\"invalid args `path` for command `delete_group`: command delete_group missing required key path\""},
      // Only the first failing argument is reported.
      {"set_group_tags", obj("{}"), false,
       "\"invalid args `path` for command `set_group_tags`: command set_group_tags missing required key path\""},
      // A payload that is not an object has no keys.
      {"delete_group", obj("[\"x\"]"), false,
       "\"invalid args `path` for command `delete_group`: command delete_group missing required key path\""},
      {"delete_group", std::vector<std::uint8_t>{1, 2}, false, bytes_err},
      // Commands without arguments run whatever the payload.
      {"list_hosts", obj("[1]"), true, "[\"a\"]"},
      {"list_hosts", std::vector<std::uint8_t>{1}, true, "[\"a\"]"},
      {"delete_group", obj(R"({"path":"a/b"})"), true, "null"},
      // camelCase key only; the snake_case twin is ignored.
      {"get_host", obj(R"({"host_id":"x","hostId":"y"})"), true, "\"y\""},
      {"get_host", obj(R"({"host_id":"x"})"), false,
       "\"invalid args `hostId` for command `get_host`: command get_host missing required key hostId\""},
      {"get_host", obj(R"({"hostId":"missing"})"), false, "\"主机不存在\""},
      {"maybe", obj(R"({"port":null})"), true, "-1"},
      {"maybe", obj("{}"), true, "-1"},
      {"maybe", obj(R"({"port":22})"), true, "22"},
      {"take_pending", obj("{}"), false,
       "\"state not managed for field `pending` on command `take_pending`. Register the state at start-up before "
       "using this command.\""},
      {"stream", obj(R"({"onEvent":"__CHANNEL__:+42"})"), true, "42"},
      {"stream", obj(R"({"onEvent":"__CHANNEL__:x"})"), false,
       "\"invalid channel value `__CHANNEL__:x`, expected a string in the `__CHANNEL__:ID` format\""},
      {"stream", obj(R"({"onEvent":"__CHANNEL__:4294967296"})"), false,
       "\"invalid channel value `__CHANNEL__:4294967296`, expected a string in the `__CHANNEL__:ID` format\""},
      {"slow_echo", obj(R"({"text":"hi"})"), true, "\"hi\""},
      {"blocking_len", obj(R"({"text":"four"})"), true, "4"},
  };
  for (const auto& c : cases) {
    Call call(table, c.command, c.payload);
    // Stops the test here, since waiting for the answer of an unhandled call would be pointless.
    ASSERT_TRUE(call.handled) << c.command;
    const Answer a = call.get();
    EXPECT_EQ(a.ok, c.ok) << c.command << " " << a.text;
    EXPECT_EQ(a.text, c.text) << c.command;
  }
}

TEST_F(Dispatch, WrongTypesCarryTheReadersMessage) {
  // A required argument treats null as a value of the wrong type, not as a missing key: the member
  // is found and the string reader refuses it.
  for (const char* payload : {R"({"path":5})", R"({"path":null})"}) {
    Call c(table, "delete_group", obj(payload));
    const Answer a = c.get();
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(a.text.starts_with("\"invalid args `path` for command `delete_group`: invalid type")) << a.text;
  }
  // 70000 exceeds 65535, the largest uint16_t. An optional argument that is present but unreadable
  // fails instead of falling back to -1.
  Call range(table, "maybe", obj(R"({"port":70000})"));
  EXPECT_TRUE(range.get().text.starts_with("\"invalid args `port` for command `maybe`: "));
}

TEST_F(Dispatch, AsyncArgumentFailureArrivesAfterTheHandlerReturned) {
  Call c(table, "slow_echo", obj("{}"));
  // The row was found, so the call counts as handled although its argument is missing; the
  // coroutine reads the arguments and rejects by itself.
  EXPECT_TRUE(c.handled);
  const Answer a = c.get();
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "\"invalid args `text` for command `slow_echo`: command slow_echo missing required key text\"");
}

// A body that throws, wherever it runs, answers its call once with a plain text; nothing
// reaches the UI loop, the pool or the coroutine's completion.
TEST_F(Dispatch, BodiesThatThrowAreAnsweredWithTheirText) {
  CommandTable t;
  t.sync("sync_throws", [](std::string) -> int { throw std::runtime_error("disk gone"); }, arg<std::string>("x"));
  // An int is not a std::exception, so it has no what() and the answer falls back to "unknown
  // exception".
  t.sync("sync_throws_other", [] { throw 42; });
  t.async("blocking_throws", [] -> std::string { throw std::out_of_range("index 9"); });
  // The co_return makes this lambda a coroutine although it is never reached, so the throw happens
  // when the arm awaits it and comes out at that co_await.
  t.async("coroutine_throws_at_once", []() -> boost::asio::awaitable<std::string> {
    throw std::runtime_error("before any wait");
    co_return "never";
  });
  // Throws after resuming, so the arm never gets to resolve("null") and the completion handler
  // rejects the call.
  t.async("coroutine_throws_later", []() -> boost::asio::awaitable<void> {
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    throw std::runtime_error("after a wait");
  });
  const struct {
    const char* command;
    const char* text;
  } cases[] = {
      {"sync_throws", "\"命令 sync_throws 执行出错: disk gone\""},
      {"sync_throws_other", "\"命令 sync_throws_other 执行出错: unknown exception\""},
      {"blocking_throws", "\"命令 blocking_throws 执行出错: index 9\""},
      {"coroutine_throws_at_once", "\"命令 coroutine_throws_at_once 执行出错: before any wait\""},
      {"coroutine_throws_later", "\"命令 coroutine_throws_later 执行出错: after a wait\""},
  };
  for (const auto& c : cases) {
    std::atomic<int> answers{0};
    std::promise<Answer> promise;
    InvokeMessage m;
    m.command = c.command;
    // One payload serves all rows; only sync_throws reads x, the others take no arguments.
    m.payload = obj(R"({"x":"y"})");
    m.responder = std::make_shared<Responder>([&](bool ok, std::string text) {
      // Counts every call but fulfils the promise on the first alone, so a repeated answer shows
      // up as a wrong count and not as an exception from set_value.
      if (answers++ == 0) promise.set_value({ok, std::move(text)});
    });
    ASSERT_TRUE(t.invoke(std::move(m))) << c.command;
    auto future = promise.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready) << c.command << " never answered";
    const Answer a = future.get();
    EXPECT_FALSE(a.ok) << c.command;
    EXPECT_EQ(a.text, c.text) << c.command;
    // Leaves a late second answer time to reach the counter before it is checked.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(answers.load(), 1) << c.command;
  }
}

TEST(Responder, AnswersOnlyOnce) {
  int calls = 0;
  Responder r([&](bool, std::string) { ++calls; });
  EXPECT_FALSE(r.answered());
  r.resolve("1");
  // Dropped, because resolve has already emptied the slot.
  r.reject(Json("late"));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(r.answered());
}

TEST(CommandTableRows, DuplicateNamesAreRefused) {
  CommandTable t;
  t.sync("a", [] {});
  // Thrown by the registration itself, outside any arm, so it reaches the caller and does not
  // become an answer.
  EXPECT_THROW(t.sync("a", [] {}), std::logic_error);
}

}  // namespace
}  // namespace marvolt::dispatch
