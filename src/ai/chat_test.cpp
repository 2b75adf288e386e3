// The chat client's rules without a network: both endpoint rules, the body, the error texts,
// reading a reply and reading the request records.

#include "ai/chat.hpp"

#include "models/json_text.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace marvolt::ai {
namespace {

namespace json = boost::json;

// Puts success and failure into one string, so a table row can expect either and a success cannot
// pass for an error with the same text.
std::string outcome(const std::expected<std::string, std::string>& r) { return r ? "ok " + *r : "error " + r.error(); }

TEST(AiChat, TheOneShotEndpointIsMadeOnText) {
  const struct {
    const char* base;
    const char* model;
    const char* expected;
  } cases[] = {
      {"https://api.example.com/v1///", "m", "ok https://api.example.com/v1/chat/completions"},
      {"http://127.0.0.1:11434/v1/chat/completions", "m", "ok http://127.0.0.1:11434/v1/chat/completions"},
      {" \t https://h/v1 \u3000", "m", "ok https://h/v1/chat/completions"},
      {"http://h/v1?x=1", "m", "ok http://h/v1?x=1/chat/completions"},  // the query stays before the path
      {"   ", "m", "error API base URL is empty"},
      {"//", "m", "error API base URL is empty"},
      {"ftp://h/v1", "m", "error API base URL must start with http:// or https://"},
      {"HTTPS://h/v1", "m", "error API base URL must start with http:// or https://"},
      {"https://h/v1", " \t ", "error Model is empty"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(one_shot_endpoint(c.base, c.model)), c.expected) << c.base;
}

// Parsing lowers the case of scheme and host and drops the default port 443. The path is extended
// in front of the query and fragment, so "/v1/?x=1#f" becomes "/v1/chat/completions?x=1#f". An
// address like "mailto:x@y" does parse and fails at the scheme check instead.
TEST(AiChat, TheStreamedEndpointIsMadeOnTheParsedUrl) {
  const struct {
    const char* base;
    const char* expected;
  } cases[] = {
      {"https://api.example.com/v1///", "ok https://api.example.com/v1/chat/completions"},
      {"HTTPS://API.Example.com:443/v1", "ok https://api.example.com/v1/chat/completions"},
      {"http://h", "ok http://h/chat/completions"},
      {"http://h/v1/chat/completions/", "ok http://h/v1/chat/completions"},
      {"http://u:p@h:8080/v1/?x=1#f", "ok http://u:p@h:8080/v1/chat/completions?x=1#f"},
      {"  http://h/v1  ", "ok http://h/v1/chat/completions"},
      {"ftp://h/v1", "error API base URL must start with http:// or https://"},
      {"mailto:x@y", "error API base URL must start with http:// or https://"},
      {"not a url", "error Invalid API base URL: relative URL without a base"},
      {"http://", "error Invalid API base URL: empty host"},
      {"http://h:99999/", "error Invalid API base URL: invalid port number"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(chat_completions_url(c.base)), c.expected) << c.base;
}

// The float 0.7 has no exact binary form, and widened to double it prints as 0.699999988079071. A
// temperature of zero is still written, whereas a token limit of zero is left out like an absent
// one.
TEST(AiChat, TheBodyCarriesTheWidenedTemperatureAndALimitOnlyAboveZero) {
  const std::vector<models::ChatMessage> messages{{"system", "be brief"}, {"user", "hi \"you\""}};
  // The surrounding spaces must survive: the body carries the model name as given.
  const std::string model = " gpt-x ";
  const struct {
    std::optional<float> temperature;
    std::optional<std::uint32_t> max_tokens;
    bool stream;
    const char* tail;
  } cases[] = {
      {0.7f, 16, true, R"("stream":true,"temperature":0.699999988079071,"max_tokens":16})"},
      {0.0f, 0, false, R"("stream":false,"temperature":0.0})"},
      {std::nullopt, std::nullopt, true, R"("stream":true})"},
      {2.0f, 128000, false, R"("stream":false,"temperature":2.0,"max_tokens":128000})"},
  };
  for (const auto& c : cases) {
    const auto text = models::serialize(build_chat_body({model, messages, c.temperature, c.max_tokens}, c.stream));
    // The whole text is compared, so the order of the keys is fixed as well as their values.
    EXPECT_EQ(text, std::string(R"({"model":" gpt-x ","messages":[{"role":"system","content":"be brief"},)"
                                R"({"role":"user","content":"hi \"you\""}],)") +
                        c.tail);
  }
}

TEST(AiChat, RequestsCarryTheTrimmedKeyAndNoneWhenBlank) {
  const std::vector<models::ChatMessage> messages{{"user", "x"}};
  const std::string model = "m";
  const ChatBody body{model, messages, std::nullopt, std::nullopt};
  // A refused key comes back as a list holding just the error text, so success and failure are
  // compared in the same way.
  auto headers = [&](std::string_view key) {
    auto r = chat_request("http://h/chat/completions", key, body, true);
    std::vector<std::string> out;
    if (!r) return std::vector<std::string>{r.error()};
    for (const auto& h : r->headers) out.push_back(h.name + ": " + h.value + (h.sensitive ? " (sensitive)" : ""));
    return out;
  };
  EXPECT_EQ(headers(""), std::vector<std::string>{"Content-Type: application/json"});
  // The no-break space U+00A0 is trimmed too, which leaves this key blank and the request without
  // an Authorization header.
  EXPECT_EQ(headers(" \t\u00a0"), std::vector<std::string>{"Content-Type: application/json"});
  // The spaces around the key are gone from the header value, and the header is marked sensitive.
  EXPECT_EQ(headers("  sk-1 "), (std::vector<std::string>{"Content-Type: application/json", "Authorization: Bearer sk-1 (sensitive)"}));
  // A key that would end the header line is never sent.
  EXPECT_EQ(headers("sk-1\r\nX-Other: 1"),
            std::vector<std::string>{"AI request failed: the API key cannot be sent in an HTTP header"});
}

TEST(AiChat, ErrorTextsAreCutAtSixteenHundredCharacters) {
  std::string chinese;
  // The character takes three bytes in UTF-8, so the string has 4800 bytes but 1600 characters. It
  // must stay uncut, which shows that the limit counts characters.
  for (int i = 0; i < 1600; ++i) chinese += "中";
  EXPECT_EQ(truncate_ai_error_text(chinese), chinese);
  // With 1601 characters the text is cut to 1600 and the dots are added on top of the limit.
  EXPECT_EQ(truncate_ai_error_text(chinese + "x"), chinese + "...");
  EXPECT_EQ(truncate_ai_error_text(std::string(3000, 'e')), std::string(1600, 'e') + "...");
  EXPECT_EQ(truncate_ai_error_text(""), "");
  // The cut applies to the body's text alone; the "API Error 401: " prefix does not count towards
  // the 1600.
  EXPECT_EQ(read_chat_reply(401, std::string(3000, 'e')).error(), "API Error 401: " + std::string(1600, 'e') + "...");
  // Broken UTF-8 in an error body shows as replacement characters.
  EXPECT_EQ(api_error_text(500, "a\xff"), "API Error 500: a\xEF\xBF\xBD");
}

// An empty string is an answer and stops the search, while null, or a list without any text, falls
// through to the other places. Text parts of a list are joined and images skipped. A later choice
// is not consulted, even when the first has nothing.
TEST(AiChat, RepliesYieldTheFirstChoicesText) {
  const struct {
    const char* body;
    const char* expected;
  } cases[] = {
      {R"({"choices":[{"message":{"content":"hello"}}]})", "ok hello"},
      {R"({"choices":[{"message":{"content":[{"text":"a"},{"type":"image","url":"u"},{"type":"text","content":"b"}]}}]})",
       "ok ab"},
      {R"({"choices":[{"message":{"content":null},"text":"x"}]})", "ok x"},
      {R"({"choices":[{"message":{"content":""},"text":"x"}]})", "ok "},
      {R"({"choices":[{"delta":{"content":"d"}}]})", "ok d"},
      {R"({"choices":[{"message":{"content":[{"type":"image"}]},"delta":{"content":"d"}}]})", "ok d"},
      {R"({"choices":[{"text":""}]})", "ok "},
      {R"({"choices":[{"message":{}},{"message":{"content":"second"}}]})",
       R"(error AI response does not contain message content: {"choices":[{"message":{}},{"message":{"content":"second"}}]})"},
      {R"({"choices":[]})", R"(error AI response does not contain message content: {"choices":[]})"},
      {R"([1,2])", "error AI response does not contain message content: [1,2]"},
      {"not json", "error AI response JSON parse failed: expected ident at line 1 column 2; raw: not json"},
      {"", "error AI response JSON parse failed: EOF while parsing a value at line 1 column 0; raw: "},
  };
  // All rows use status 200, so the outcome depends on the body alone. "not json" fails at column
  // 2 because its "n" could still begin null.
  for (const auto& c : cases) EXPECT_EQ(outcome(read_chat_reply(200, c.body)), c.expected) << c.body;
  // A redirect status counts as an API error, and its body is shown without being parsed as JSON.
  EXPECT_EQ(outcome(read_chat_reply(301, "moved")), "error API Error 301: moved");
}

TEST(AiChat, RequestRecordsAreReadByKeyOrPosition) {
  using models::OpenAiCompatibleChatRequest;
  using models::OpenAiCompatibleStreamRequest;
  // One message is an object and the other a list, and both must read alike. The unknown keys
  // "name" and "extra" are ignored, and 4294967295 is the largest value that fits 32 bits.
  auto chat = models::read_text<OpenAiCompatibleChatRequest>(
      R"({"baseUrl":"b","apiKey":"","model":"m","messages":[{"role":"user","content":"c","name":"ignored"},["assistant","d"]],)"
      R"("temperature":1,"maxTokens":4294967295,"extra":{"x":[1]}})");
  ASSERT_TRUE(chat.has_value()) << chat.error();
  EXPECT_EQ(chat->messages, (std::vector<models::ChatMessage>{{"user", "c"}, {"assistant", "d"}}));
  // The JSON holds the integer 1, which is accepted for a floating-point field.
  EXPECT_EQ(chat->temperature, 1.0f);
  EXPECT_EQ(chat->max_tokens, 4294967295u);

  // In the list form the position decides the field: the request id comes first, and null leaves
  // an optional field empty.
  auto stream = models::read_text<OpenAiCompatibleStreamRequest>(R"(["id","b","k","m",[],null,null])");
  ASSERT_TRUE(stream.has_value()) << stream.error();
  EXPECT_EQ(stream->request_id, "id");
  EXPECT_FALSE(stream->temperature.has_value());

  // The number rows lie just outside the range: -1 is below zero and 4294967296 is one more than
  // 32 bits can hold. A list must have the full number of elements, so leaving out the optional
  // ones at its end fails, although their keys may be missing from an object.
  const struct {
    const char* text;
    const char* error;  // a part of the reader's message
  } bad[] = {
      {R"({"baseUrl":"b","apiKey":"","messages":[]})", "missing field `model`"},
      {R"({"baseUrl":"b","apiKey":"","model":"m","model":"n","messages":[]})", "duplicate field `model`"},
      {R"({"baseUrl":"b","apiKey":"","model":"m","messages":[{"role":"user","content":5}]})", "expected a string"},
      {R"({"baseUrl":"b","apiKey":"","model":"m","messages":[],"maxTokens":-1})", "expected u32"},
      {R"({"baseUrl":"b","apiKey":"","model":"m","messages":[],"maxTokens":4294967296})", "expected u32"},
      {R"({"baseUrl":"b","apiKey":"","model":"m","messages":[],"temperature":"hot"})", "expected f32"},
      {R"(["b","","m",[]])", "invalid length 4, expected struct OpenAiCompatibleChatRequest with 6 elements"},
      {R"({"baseUrl":"b","apiKey":"","model":"m","messages":[["user"]]})", "expected struct ChatMessage with 2 elements"},
      {R"(7)", "expected struct OpenAiCompatibleChatRequest"},
  };
  for (const auto& c : bad) {
    auto r = models::read_text<OpenAiCompatibleChatRequest>(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    // Searches for a part of the message, so whatever else the reader adds, such as a position,
    // does not matter to the test.
    EXPECT_NE(r.error().find(c.error), std::string::npos) << c.text << " -> " << r.error();
  }
  // The same fields would do for a one-shot request; the streamed one also demands its id.
  auto missing_id = models::read_text<OpenAiCompatibleStreamRequest>(R"({"baseUrl":"b","apiKey":"","model":"m","messages":[]})");
  ASSERT_FALSE(missing_id.has_value());
  EXPECT_NE(missing_id.error().find("missing field `requestId`"), std::string::npos) << missing_id.error();
}

}  // namespace
}  // namespace marvolt::ai
