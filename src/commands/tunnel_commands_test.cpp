// The tunnel and X11 rows as the page calls them through the command table.
#include "commands/tunnel_commands.hpp"
#include "commands/x11_commands.hpp"

#include "commands/store_test_support.hpp"
#include "session/ssh/tunnel/tunnel_test_support.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <future>

namespace marvolt::commands {
namespace {

using testing::Answer;
using testing::err;
using namespace session::ssh::tunnel::testing_support;

// Sends one command through the table and blocks the test thread until the responder has filled
// the promise, so `ok` and `text` arrive together. If nothing comes within 20 s the result is a
// failed Answer reading "no answer", which then shows in the caller's comparison.
Answer call_async(const dispatch::CommandTable& table, std::string command, std::string_view args_json) {
  std::promise<Answer> promise;
  auto answer = promise.get_future();
  dispatch::InvokeMessage m;
  m.command = std::move(command);
  m.payload = boost::json::parse(args_json);
  m.responder = std::make_shared<dispatch::Responder>([&promise](bool ok, std::string text) {
    promise.set_value({ok, std::move(text)});
  });
  EXPECT_TRUE(table.invoke(std::move(m)));
  if (answer.wait_for(20s) != std::future_status::ready) return {false, "no answer"};
  return answer.get();
}

// Gives each test a fresh table with the tunnel and X11 rows. The tunnels themselves live in a
// registry outside the fixture, so TearDown stops them all; a leftover tunnel would otherwise show
// up in the next test's `tunnel_list_all`.
class TunnelRows : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::start();
    register_tunnel_commands(table);
    register_x11_commands(table);
  }
  void TearDown() override { stop_all_tunnels(events); }

  EventRecorder events;
  Sessions sessions;
  dispatch::CommandTable table;
};

// Takes one dynamic tunnel from creation through the queries to its removal, comparing whole
// answers including the order of the keys.
TEST_F(TunnelRows, CreateQueryAndStop) {
  sessions.add("s1");
  const std::uint16_t port = free_port();
  // `hostId` is sent but missing from the expected info: an additional key is accepted and not
  // echoed back.
  const std::string config = R"({"id":"t1","session_id":"s1","tunnel_type":"dynamic","local_host":"127.0.0.1","local_port":)" +
                             std::to_string(port) + R"(,"remote_host":"","remote_port":0,"name":"socks","hostId":"h1"})";
  const std::string info = R"({"id":"t1","session_id":"s1","tunnel_type":"dynamic","local_host":"127.0.0.1","local_port":)" +
                           std::to_string(port) + R"(,"remote_host":"","remote_port":0,"name":"socks",)";
  EXPECT_EQ(call_async(table, "tunnel_create", R"({"config":)" + config + "}"),
            (Answer{true, info + R"("status":"starting","error":null,"connections":0,"bytes_transferred":0})"}));
  // The create answer still says "starting". The queries below expect "running", so they must wait
  // for this event or they could see the earlier state.
  ASSERT_TRUE(events.wait_for("tunnel-started", "\"t1\""));
  const std::string running = info + R"("status":"running","error":null,"connections":0,"bytes_transferred":0})";
  EXPECT_EQ(testing::call(table, "tunnel_get", R"({"id":"t1"})"), (Answer{true, running}));
  EXPECT_EQ(testing::call(table, "tunnel_list", R"({"sessionId":"s1"})"), (Answer{true, "[" + running + "]"}));
  // A session without tunnels gives an empty list, not an error.
  EXPECT_EQ(testing::call(table, "tunnel_list", R"({"sessionId":"other"})"), (Answer{true, "[]"}));
  EXPECT_EQ(testing::call(table, "tunnel_list_all", "{}"), (Answer{true, "[" + running + "]"}));

  // The id is still registered, so the same config is refused. After the stop the id is gone: a
  // second stop is an error, while `tunnel_get` succeeds with null.
  EXPECT_EQ(call_async(table, "tunnel_create", R"({"config":)" + config + "}"), err("隧道已存在: t1"));
  EXPECT_EQ(call_async(table, "tunnel_stop", R"({"id":"t1"})"), (Answer{true, "null"}));
  EXPECT_EQ(call_async(table, "tunnel_stop", R"({"id":"t1"})"), err("隧道不存在: t1"));
  EXPECT_EQ(testing::call(table, "tunnel_get", R"({"id":"t1"})"), (Answer{true, "null"}));
}

// Each row breaks one thing: no config, a capitalised variant, a port of 70000 where 65535 is the
// highest, a null name, an unknown session, a number as id. Only the "nope" row has valid
// arguments; it gets past the argument check and fails in `tunnel_create` itself.
TEST_F(TunnelRows, ArgumentAndSessionErrors) {
  struct Case {
    const char* command;
    const char* args;
    const char* error_start;
  } cases[] = {
      {"tunnel_create", "{}", "invalid args `config` for command `tunnel_create`: "},
      {"tunnel_create", R"({"config":{"id":"t","session_id":"s","tunnel_type":"Local","local_host":"","local_port":1,"remote_host":"","remote_port":0,"name":""}})",
       "invalid args `config` for command `tunnel_create`: unknown variant `Local`"},
      {"tunnel_create", R"({"config":{"id":"t","session_id":"s","tunnel_type":"local","local_host":"","local_port":70000,"remote_host":"","remote_port":0,"name":""}})",
       "invalid args `config` for command `tunnel_create`: invalid value"},
      {"tunnel_create", R"({"config":{"id":"t","session_id":"s","tunnel_type":"local","local_host":"","local_port":1,"remote_host":"","remote_port":0,"name":null}})",
       "invalid args `config` for command `tunnel_create`: invalid type: null"},
      {"tunnel_create", R"({"config":{"id":"t","session_id":"nope","tunnel_type":"local","local_host":"","local_port":1,"remote_host":"","remote_port":0,"name":""}})",
       "SSH 会话不存在: nope"},
      {"tunnel_stop", R"({"id":5})", "invalid args `id` for command `tunnel_stop`: invalid type: integer `5`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto a = call_async(table, c.command, c.args);
    EXPECT_FALSE(a.ok);
    // An error travels as a JSON string, so it is parsed before comparing. Only its start is
    // checked, since some rows leave the tail of the message open.
    EXPECT_TRUE(boost::json::parse(a.text).as_string().starts_with(c.error_start)) << a.text;
  }
  // None of the refused calls may leave an entry in the registry.
  EXPECT_TRUE(session::ssh::tunnel::tunnel_list_all().empty());
}

TEST_F(TunnelRows, CheckXServerAnswersTheStatusObject) {
  const auto a = call_async(table, "check_x_server", "{}");
  ASSERT_TRUE(a.ok) << a.text;
  const auto status = boost::json::parse(a.text).as_object();
  // A JSON object is walked in insertion order, so comparing this vector checks the order of the
  // keys as well as their names.
  std::vector<std::string> keys;
  for (const auto& kv : status) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"available", "name", "path", "display_number", "host", "port", "platform",
                                            "install_hint"}));
  EXPECT_EQ(status.at("platform"), "linux");
  EXPECT_TRUE(status.at("path").is_null());
}

}  // namespace
}  // namespace marvolt::commands
