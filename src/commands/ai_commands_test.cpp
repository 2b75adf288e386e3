// The assistant's rows of the command table: their arguments as the page sends them, the
// managed state they share, and a stream whose chunks reach the page's channel as bytes.

#include "commands/ai_commands.hpp"

#include "ai/stream.hpp"
#include "commands/table_test_support.hpp"
#include "runtime/child_process_test_support.hpp"
#include "runtime/runtime.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

namespace marvolt::commands {
namespace {

using namespace std::chrono_literals;

class AiCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    runtime::start();
    dispatch::managed_state().manage(std::make_shared<ai::AiHttpState>());
  }
  AiCommands() { register_ai_commands(table_); }
  dispatch::CommandTable table_;
};

TEST_F(AiCommands, ArgumentsAreReadBeforeAnythingRuns) {
  const struct {
    const char* command;
    const char* payload;
    bool ok;
    const char* answer;
  } cases[] = {
      {"ai_openai_compatible_chat", R"({"request":{"baseUrl":"http://127.0.0.1:1","apiKey":"","messages":[]}})", false,
       R"("invalid args `request` for command `ai_openai_compatible_chat`: missing field `model`")"},
      {"ai_openai_compatible_chat", R"({"request":{"baseUrl":" ","apiKey":"","model":"m","messages":[]}})", false,
       R"("API base URL is empty")"},
      {"ai_openai_compatible_stream",
       R"({"request":{"requestId":"a","baseUrl":"b","apiKey":"","model":"m","messages":[]},"onEvent":"nope"})", false,
       R"("invalid channel value `nope`, expected a string in the `__CHANNEL__:ID` format")"},
      {"ai_openai_compatible_stream", R"({"request":["","b","","m",[],null,null],"onEvent":"__CHANNEL__:1"})", false,
       R"("Invalid AI request ID")"},
      {"ai_cancel_openai_compatible_chat", R"({"requestId":"nothing runs"})", true, "false"},
      {"ai_cancel_openai_compatible_chat", R"({})", false,
       R"("invalid args `requestId` for command `ai_cancel_openai_compatible_chat`: command ai_cancel_openai_compatible_chat missing required key requestId")"},
  };
  for (const auto& c : cases) {
    auto answer = call_command(table_, c.command, c.payload);
    EXPECT_EQ(answer.ok, c.ok) << c.command << " " << c.payload;
    EXPECT_EQ(answer.text, c.answer) << c.command << " " << c.payload;
  }
}

TEST_F(AiCommands, AStreamsChunksReachThePageChannelAsBytes) {
  test_support::ChildProcess server({"python3", MARVOLT_SOURCE_DIR "/tests/fixtures/http/scripted_server.py"});
  auto port = server.wait_for_line("PORT ", 20s);
  ASSERT_TRUE(port.has_value());
  const std::string root = "http://127.0.0.1:" + port->substr(5);
  http::Request script;
  script.method = "POST";
  script.url = root + "/__script/t";
  script.body = R"({"tokens":["a","b"],"done":true})";
  ASSERT_TRUE(http::perform(std::move(script)).has_value());

  std::mutex mutex;
  std::string received;
  std::vector<std::uint32_t> channels;
  std::promise<Answer> answered;
  dispatch::InvokeMessage m;
  m.command = "ai_openai_compatible_stream";
  m.payload = boost::json::parse(fmt::format(
      R"({{"request":{{"requestId":"r1","baseUrl":"{}/s/t/v1","apiKey":"","model":"m","messages":[["user","hi"]]}},"onEvent":"__CHANNEL__:9"}})",
      root));
  m.channel_bytes = [&](std::uint32_t channel, std::string_view bytes, std::shared_ptr<const void>) {
    std::lock_guard lock(mutex);
    channels.push_back(channel);
    received += bytes;
    return true;
  };
  m.responder = std::make_shared<dispatch::Responder>([&](bool ok, std::string text) { answered.set_value({ok, std::move(text)}); });
  ASSERT_TRUE(table_.invoke(std::move(m)));
  auto f = answered.get_future();
  ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
  const auto answer = f.get();
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.text, "null");
  std::lock_guard lock(mutex);
  EXPECT_EQ(received, "data: {\"choices\": [{\"index\": 0, \"delta\": {\"content\": \"a\"}}]}\n\n"
                      "data: {\"choices\": [{\"index\": 0, \"delta\": {\"content\": \"b\"}}]}\n\n"
                      "data: [DONE]\n\n");
  EXPECT_TRUE(std::all_of(channels.begin(), channels.end(), [](std::uint32_t c) { return c == 9; }));
}

}  // namespace
}  // namespace marvolt::commands
