// The chat commands against a scripted chat server on loopback (python3): what reaches the
// server, replies and their failures, the streamed body as it came, request identifiers,
// cancelling (the connection closes at once, before the head too, and nothing follows),
// the stream's limits, a page that went away, many streams at once and the page's push-back.

#include "ai/stream.hpp"

#include "runtime/child_process_test_support.hpp"
#include "runtime/coroutine_test_support.hpp"
#include "runtime/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/json.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <thread>

namespace marvolt::ai {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace std::chrono_literals;
using test_support::ChildProcess;

const std::string kServer = MARVOLT_SOURCE_DIR "/tests/fixtures/http/scripted_server.py";

// The same clock the server stamps its closes with. It is shared by all processes of the machine,
// so the two readings can be subtracted.
double monotonic_now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A server process of its own for each test. A test first posts a plan under a name, then sends
// requests to base(name); the log and the printed lines tell what the server saw.
struct AiServer {
  AiServer() {
    process = std::make_unique<ChildProcess>(std::vector<std::string>{"python3", kServer, "--events"});
    // The server prints its port once it has one, as in "PORT 8123"; dropping the first five
    // characters leaves "8123".
    auto line = process->wait_for_line("PORT ", 20s);
    if (!line) throw std::runtime_error("the scripted chat server did not start");
    port = line->substr(5);
  }
  std::string root() const { return fmt::format("http://127.0.0.1:{}", port); }
  // Replaces spaces and nothing else, so script names must avoid other characters that are special
  // in a URL.
  static std::string escaped(std::string_view name) {
    std::string out;
    for (char c : name) out += c == ' ' ? std::string("%20") : std::string(1, c);
    return out;
  }
  std::string base(std::string_view script) const { return fmt::format("{}/s/{}/v1", root(), escaped(script)); }
  // Must come before the request that uses the plan. It throws instead of failing an expectation,
  // since the test cannot go on without its script.
  void script(std::string_view name, const json::value& plan) const {
    http::Request r;
    r.method = "POST";
    r.url = fmt::format("{}/__script/{}", root(), escaped(name));
    r.body = json::serialize(plan);
    auto reply = http::perform(std::move(r));
    if (!reply || reply->status != 200) throw std::runtime_error("the script was not taken");
  }
  json::array log() const {
    http::Request r;
    r.url = root() + "/__log";
    auto reply = http::perform(std::move(r));
    if (!reply) throw std::runtime_error("no log");
    return json::parse(reply->body).as_array();
  }
  // When the server saw the client close its next connection (CLOCK_MONOTONIC seconds).
  std::optional<double> next_close(std::chrono::milliseconds limit = 10s) {
    auto line = process->wait_for_line("closed ", limit);
    if (!line) return std::nullopt;
    // The time is the last field of the line, after the final space.
    return std::stod(line->substr(line->rfind(' ') + 1));
  }
  std::unique_ptr<ChildProcess> process;
  std::string port;
};

// Gives every value in order, so a header that is absent (empty list) or sent twice shows up in
// the comparison. The name must match in case.
std::vector<std::string> header_values(const json::value& entry, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& h : entry.at("headers").as_array()) {
    if (h.as_array()[0].as_string() == name) out.emplace_back(h.as_array()[1].as_string());
  }
  return out;
}

// Blocks the test thread until the coroutine has ended and hands back its result.
template <class T>
T run(asio::awaitable<T> task) {
  return test_support::run_to_end(std::move(task));
}

std::expected<std::string, std::string> chat(models::OpenAiCompatibleChatRequest r, Timeouts t = {}) {
  return run(openai_compatible_chat(std::move(r), t));
}

models::OpenAiCompatibleChatRequest chat_request_to(std::string base, std::string key = "") {
  models::OpenAiCompatibleChatRequest r;
  r.base_url = std::move(base);
  r.api_key = std::move(key);
  r.model = "m";
  // Two roles, so the test of the body also checks the order of the messages.
  r.messages = {{"system", "s"}, {"user", "hello"}};
  return r;
}

// The page's end of a stream: the chunks as they came; it can go away, or keep every chunk
// unread (its holds) until told.
struct Page {
  // Guards the fields below: the outlet is called from the runtime while the test thread reads and
  // changes them.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> chunks;
  std::vector<runtime::DeliveryHold> unread;
  bool gone = false;
  bool keep_unread = false;

  ChunkOutlet outlet() {
    // Captures `this`, so the page must outlive its stream and stay at the same address.
    return {[this](std::string_view chunk, runtime::DeliveryHold hold) {
      std::lock_guard lock(mutex);
      if (gone) return false;
      chunks.emplace_back(chunk);
      // Without keep_unread the hold dies on return, which counts the chunk as taken at once.
      if (keep_unread) unread.push_back(std::move(hold));
      changed.notify_all();
      return true;
    }};
  }
  std::string body() {
    std::lock_guard lock(mutex);
    // Joined without a separator, because the boundaries between chunks depend on how the network
    // cut the body.
    return fmt::format("{}", fmt::join(chunks, ""));
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return chunks.size();
  }
  bool wait_for_chunks(std::size_t n, std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(mutex);
    // At least n, since several chunks may have arrived before the waiter wakes. The predicate
    // also covers chunks that came before the call.
    return changed.wait_for(lock, limit, [&] { return chunks.size() >= n; });
  }
};

models::OpenAiCompatibleStreamRequest stream_request(std::string id, std::string base, std::string key = "") {
  models::OpenAiCompatibleStreamRequest r;
  r.request_id = std::move(id);
  r.base_url = std::move(base);
  r.api_key = std::move(key);
  r.model = "m";
  r.messages = {{"user", "hello"}};
  return r;
}

// A stream run on the runtime; its outcome when it ends.
std::future<std::expected<void, std::string>> start_stream(std::shared_ptr<AiHttpState> state,
                                                           models::OpenAiCompatibleStreamRequest r, Page& page) {
  runtime::start();
  // Shared because a promise cannot be copied, and the completion handler must keep it after this
  // function has returned.
  auto promise = std::make_shared<std::promise<std::expected<void, std::string>>>();
  auto future = promise->get_future();
  asio::co_spawn(runtime::io(), openai_compatible_stream(std::move(state), std::move(r), page.outlet()),
                 [promise](std::exception_ptr e, std::expected<void, std::string> v) {
                   if (e) std::rethrow_exception(e);
                   promise->set_value(std::move(v));
                 });
  return future;
}

// Puts an outcome in one comparable string: "null" for success, "error " with the text, or "still
// running" after 60 s. A finished future is used up by get(), so ask once.
std::string stream_outcome(std::future<std::expected<void, std::string>>& f) {
  if (f.wait_for(60s) != std::future_status::ready) return "still running";
  auto r = f.get();
  return r ? "null" : "error " + r.error();
}

std::string stream(std::shared_ptr<AiHttpState> state, models::OpenAiCompatibleStreamRequest r, Page& page) {
  auto f = start_stream(std::move(state), std::move(r), page);
  return stream_outcome(f);
}

// Two chats against one script, with the optional fields and the key varied between them, and then
// the server's log of both requests.
TEST(AiOneShot, SendsTheConversationAndAnswersTheReplyText) {
  AiServer server;
  server.script("hello", json::object{{"tokens", json::array{"Hel", "lo 世界"}}});
  // The extra slash and the spaces around the key must vanish: the log below shows a target
  // without a double slash and "Bearer sk-1".
  auto r = chat_request_to(server.base("hello") + "/", "  sk-1 ");
  r.temperature = 0.7f;
  // Zero means no limit is sent, so the first body ends with the temperature.
  r.max_tokens = 0;
  EXPECT_EQ(chat(r), "Hello 世界");
  r.api_key = " \t ";
  r.temperature = std::nullopt;
  r.max_tokens = 16;
  EXPECT_EQ(chat(r), "Hello 世界");

  const auto log = server.log();
  // One entry for each chat: posting the script does not show in the log.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].at("target"), "/s/hello/v1/chat/completions");
  EXPECT_EQ(header_values(log[0], "Authorization"), std::vector<std::string>{"Bearer sk-1"});
  EXPECT_EQ(header_values(log[0], "Content-Type"), std::vector<std::string>{"application/json"});
  EXPECT_TRUE(header_values(log[0], "User-Agent").empty());
  // Compared as text and not as parsed JSON, which pins the order of the keys and the widened form
  // of 0.7f.
  EXPECT_EQ(log[0].at("body"), R"({"model":"m","messages":[{"role":"system","content":"s"},{"role":"user","content":"hello"}],)"
                               R"("stream":false,"temperature":0.699999988079071})");
  EXPECT_TRUE(header_values(log[1], "Authorization").empty()) << "a blank key sends no header";
  // `max_tokens` straight after `stream` also shows that an unset temperature leaves no key, not
  // even a null.
  EXPECT_NE(std::string(log[1].at("body").as_string()).find(R"("stream":false,"max_tokens":16})"), std::string::npos);
}

// Each row scripts one kind of bad answer and names how its error must begin; what follows may be
// a parser's or the system's own wording.
TEST(AiOneShot, FailuresNameWhatWentWrong) {
  AiServer server;
  const struct {
    const char* name;
    json::value script;
    std::string expected;  // the start of the error
  } cases[] = {
      {"a 401 with a long body", json::object{{"status", 401}, {"errorBodyLength", 3000}},
       "API Error 401: " + std::string(1600, 'e') + "..."},
      {"a redirect is an answer", json::object{{"status", 302}, {"errorBody", "moved"}}, "API Error 302: moved"},
      {"an empty 200", json::object{{"raw", ""}}, "AI response JSON parse failed: EOF while parsing a value"},
      {"no choices", json::object{{"json", json::object{{"choices", json::array{}}}}},
       R"(AI response does not contain message content: {"choices": []})"},
      {"past 16 MiB", json::object{{"rawLength", 16 * 1024 * 1024 + 1}}, "AI response read failed: reply larger than 16 MiB"},
      {"no head within the limit", json::object{{"headDelayMs", 5000}}, "AI request failed: the request took longer than 0.5 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.script(c.name, c.script);
    // Half a second for the whole exchange: the answer delayed by 5000 ms must run into it, while
    // the other rows, the 16 MiB one included, have to finish within it.
    auto reply = chat(chat_request_to(server.base(c.name)), Timeouts{.total = 500ms});
    ASSERT_FALSE(reply.has_value()) << *reply;
    EXPECT_TRUE(reply.error().starts_with(c.expected)) << reply.error();
  }
  EXPECT_EQ(chat(chat_request_to("HTTP://127.0.0.1:" + server.port)).error(),
            "API base URL must start with http:// or https://");
  // Expects nothing to listen on port 1. Only the prefix is checked, because the reason comes from
  // below this layer.
  auto refused = chat(chat_request_to("http://127.0.0.1:1/v1"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("AI request failed: ")) << refused.error();
}

// The body must reach the page byte for byte, whatever it is and wherever it was cut, while an
// error status delivers nothing and puts its body in the outcome.
TEST(AiStream, DeliversTheBodyAsItCameAndEndsWithNull) {
  AiServer server;
  auto state = std::make_shared<AiHttpState>();
  // Cut inside "data:", inside a three-byte character and between CR and LF.
  const std::string body = "data: {\"choices\":[{\"delta\":{\"content\":\"中\"}}]}\r\n\r\ndata: [DONE]\r\n\r\n";
  // The character takes three bytes, so one past its start is after its first byte; one past the
  // start of the line break lies between CR and LF.
  const std::size_t inside_char = body.find("中") + 1, between = body.find("\r\n") + 1;
  server.script("split", json::object{{"raw", body}, {"splitAt", json::array{3, inside_char, between}}});
  server.script("done", json::object{{"raw", "data: [DONE]\n\n"}});
  // A whole JSON reply instead of events is still a success: the stream passes bytes on and does
  // not parse them.
  server.script("ignored", json::object{{"json", json::object{{"choices", json::array{json::object{{"message", json::object{{"content", "whole"}}}}}}}}});
  server.script("empty", json::object{{"raw", ""}});
  // 100000 characters of error, of which the outcome may show 1600 and the dots.
  server.script("big error", json::object{{"status", 500}, {"errorBodyLength", 100000}});
  server.script("unauthorized", json::object{{"status", 401}, {"errorBody", "bad key"}});

  const struct {
    const char* name;
    std::string base;
    std::string outcome;
    std::string delivered;
  } cases[] = {
      {"split", server.base("split"), "null", body},
      {"only [DONE]", server.base("done"), "null", "data: [DONE]\n\n"},
      {"stream ignored", server.base("ignored"), "null", R"({"choices": [{"message": {"content": "whole"}}]})"},
      {"empty 200", server.base("empty"), "null", ""},
      {"a capital scheme", fmt::format("HTTP://127.0.0.1:{}/s/done/v1/", server.port), "null", "data: [DONE]\n\n"},
      {"100 KB of error", server.base("big error"), "error API Error 500: " + std::string(1600, 'e') + "...", ""},
      {"401", server.base("unauthorized"), "error API Error 401: bad key", ""},
      {"ftp", "ftp://127.0.0.1/", "error API base URL must start with http:// or https://", ""},
      {"no URL", "", "error Invalid API base URL: relative URL without a base", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new page for each row, so that delivered text cannot leak into the next comparison. The
    // state is shared, which makes the rows reuse one client.
    Page page;
    EXPECT_EQ(stream(state, stream_request(c.name, c.base, "k"), page), c.outcome);
    EXPECT_EQ(page.body(), c.delivered);
  }
  Page page;
  auto no_model = stream_request("m", server.base("done"));
  no_model.model = "  ";
  EXPECT_EQ(stream(state, no_model, page), "error Model is empty");
  // The blank model is refused after the identifier was registered, so this shows that the early
  // return freed it.
  EXPECT_EQ(state->running(), 0u);
  // The split body came in its pieces (the server flushes each after a pause).
  const auto log = server.log();
  // The first entry belongs to the "split" row, the first to send anything.
  EXPECT_EQ(header_values(log[0], "Authorization"), std::vector<std::string>{"Bearer k"});
  EXPECT_NE(std::string(log[0].at("body").as_string()).find(R"("stream":true)"), std::string::npos);
}

TEST(AiStream, RequestIdentifiersAreCheckedTrimmedAndFreedWhateverTheEnd) {
  AiServer server;
  auto state = std::make_shared<AiHttpState>();
  server.script("done", json::object{{"raw", "data: [DONE]\n\n"}});
  server.script("slow", json::object{{"count", 10}, {"gapMs", 100}});
  server.script("fails", json::object{{"status", 429}, {"errorBody", "slow down"}});
  Page page;
  // One byte over the limit of 128; the row with exactly 128 below must pass.
  EXPECT_EQ(stream(state, stream_request(std::string(129, 'x'), server.base("done")), page), "error Invalid AI request ID");
  // U+3000 is a space outside ASCII. The identifier is empty after trimming, which fails like one
  // that is too long.
  EXPECT_EQ(stream(state, stream_request(" \t\u3000 ", server.base("done")), page), "error Invalid AI request ID");
  EXPECT_EQ(stream(state, stream_request(std::string(128, 'x'), server.base("done")), page), "null");
  EXPECT_EQ(stream(state, stream_request("again", server.base("fails")), page), "error API Error 429: slow down");
  EXPECT_EQ(stream(state, stream_request("again", server.base("done")), page), "null") << "free again after a failure";

  // A second stream under a running identifier fails; the first goes on to its end.
  Page first;
  // Ten tokens 100 ms apart keep this stream going for about a second, long enough for the second
  // one to try the same identifier.
  auto running = start_stream(state, stream_request(" dup ", server.base("slow")), first);
  // A first chunk proves that the identifier is registered; without the wait the second stream
  // might get it first.
  ASSERT_TRUE(first.wait_for_chunks(1));
  Page second;
  EXPECT_EQ(stream(state, stream_request("dup", server.base("done")), second), "error AI request ID is already active");
  EXPECT_EQ(second.count(), 0u);
  EXPECT_EQ(stream_outcome(running), "null");
  // Tokens count from zero, so "t9 " is the last of ten: the refused stream did not cut this one
  // short.
  EXPECT_NE(first.body().find("t9 "), std::string::npos);
  EXPECT_FALSE(cancel_openai_compatible_chat(*state, "dup")) << "finished";
  EXPECT_FALSE(cancel_openai_compatible_chat(*state, "never"));

  // Registered trimmed: a cancel with or without the spaces finds it.
  for (const char* cancel_id : {"trim", "  trim\t"}) {
    Page p;
    // Starts with a no-break space, which must be trimmed as well for "trim" to match.
    auto f = start_stream(state, stream_request("\u00a0trim ", server.base("slow")), p);
    ASSERT_TRUE(p.wait_for_chunks(1));
    EXPECT_TRUE(cancel_openai_compatible_chat(*state, cancel_id)) << cancel_id;
    // A cancelled stream reports success, not an error.
    EXPECT_EQ(stream_outcome(f), "null");
  }
  EXPECT_EQ(state->running(), 0u);
}

// Five rounds under one identifier, alternating between a stream in full flow and a request that
// has no answer yet. Each round checks the outcome, the silence after the cancel and the time
// until the server saw the close.
TEST(AiStream, CancellingClosesTheConnectionAtOnceAndNothingFollows) {
  AiServer server;
  auto state = std::make_shared<AiHttpState>();
  server.script("endless", json::object{{"endless", true}, {"gapMs", 5}});
  server.script("hang", json::object{{"hang", true}});
  std::vector<double> latencies;
  for (const char* script : {"endless", "hang", "endless", "hang", "endless"}) {
    SCOPED_TRACE(script);
    Page page;
    auto f = start_stream(state, stream_request("same id", server.base(script)), page);
    if (std::string_view(script) == "endless") {
      // Three chunks show that the body is flowing before the cancel comes.
      ASSERT_TRUE(page.wait_for_chunks(3));
    } else {
      // This script sends nothing, so the server's own line is the sign that the request has
      // arrived.
      ASSERT_TRUE(server.process->wait_for_line("request ", 10s).has_value());
    }
    // From another thread, as the page's cancel arrives on the UI thread.
    double at = 0;
    bool taken = false;
    // Joined at once, so `at` and `taken` can be read below without a lock.
    std::thread([&] {
      at = monotonic_now();
      taken = cancel_openai_compatible_chat(*state, "same id");
    }).join();
    // Counted after the cancel has returned. From then on unless_fired refuses each chunk, so the
    // number must not grow.
    const std::size_t delivered = page.count();
    EXPECT_TRUE(taken);
    EXPECT_EQ(stream_outcome(f), "null");
    auto closed = server.next_close();
    ASSERT_TRUE(closed.has_value());
    latencies.push_back(*closed - at);
    // Time for about ten more chunks at 5 ms each, had the stream gone on.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(page.count(), delivered) << "nothing after the cancel";
    if (std::string_view(script) == "hang") {
      EXPECT_EQ(delivered, 0u);
    }
    EXPECT_EQ(state->running(), 0u) << "the identifier can be used again at once";
  }
  std::sort(latencies.begin(), latencies.end());
  RecordProperty("close_latencies_s", fmt::format("{:.4f}", fmt::join(latencies, " ")));
  // The middle of five sorted values, index 2, so one or two slow rounds on a busy machine do not
  // fail the test. The slowest still has to stay under 2 s.
  EXPECT_LT(latencies[latencies.size() / 2], 0.1) << fmt::format("{}", fmt::join(latencies, " "));
  EXPECT_LT(latencies.back(), 2.0);
}

// Three scripts against the same limits: a body that falls silent, a long one that keeps coming,
// and a head that is late. The first and the last fail, each with its own text.
TEST(AiStream, AStreamEndsWhenItGoesQuietNotWhenItIsLong) {
  AiServer server;
  auto state = std::make_shared<AiHttpState>(
      [] { return std::expected<std::shared_ptr<http::Client>, std::string>(std::make_shared<http::Client>(runtime::io().get_executor())); },
      Timeouts{.head = 1500ms, .stall = 1500ms});  // wide enough for a loaded machine
  // Sends t0 and t1 and then nothing, so the stall limit has to end it.
  server.script("stalls", json::object{{"count", 10}, {"stallAfter", 2}});
  server.script("long", json::object{{"count", 12}, {"gapMs", 300}});  // 3.6 s in all, never 1.5 s quiet
  // 5000 ms is well past the head limit of 1500 ms, and no body has begun, so the error speaks of
  // a missing response.
  server.script("late head", json::object{{"headDelayMs", 5000}});
  Page stalled;
  EXPECT_EQ(stream(state, stream_request("a", server.base("stalls")), stalled), "error AI response read failed: nothing received for 1.5 s");
  EXPECT_NE(stalled.body().find("t1 "), std::string::npos) << "what came before the stall was delivered";
  Page healthy;
  EXPECT_EQ(stream(state, stream_request("b", server.base("long")), healthy), "null");
  // The last of twelve tokens, hence the full length was received.
  EXPECT_NE(healthy.body().find("t11 "), std::string::npos);
  Page waiting;
  EXPECT_EQ(stream(state, stream_request("c", server.base("late head")), waiting), "error AI request failed: no response within 1.5 s");
}

TEST(AiStream, PastSixtyFourMibTheStreamFailsKeepingWhatCame) {
  AiServer server;
  auto state = std::make_shared<AiHttpState>();
  // One byte more than the limit, the smallest body that must fail.
  server.script("huge", json::object{{"rawLength", 64 * 1024 * 1024 + 1}});
  Page page;
  EXPECT_EQ(stream(state, stream_request("huge", server.base("huge")), page), "error AI response read failed: reply larger than 64 MiB");
  // Half the limit is a loose lower bound: how much arrives before the failure depends on the
  // chunks, but what came stays with the page.
  EXPECT_GT(page.body().size(), 32u * 1024 * 1024);
}

// Three streams on one state: the first meets a failing factory, the second makes the client and
// the third reuses it.
TEST(AiStream, TheClientIsMadeOnceAndAFailedMakingIsTriedAgain) {
  AiServer server;
  server.script("done", json::object{{"raw", "data: [DONE]\n\n"}});
  // Declared before the state, whose factory holds a reference to it.
  int attempts = 0;
  auto state = std::make_shared<AiHttpState>(
      [&attempts]() -> std::expected<std::shared_ptr<http::Client>, std::string> {
        if (++attempts == 1) return std::unexpected("no multi handle");
        return std::make_shared<http::Client>(runtime::io().get_executor());
      },
      Timeouts{});
  Page page;
  EXPECT_EQ(stream(state, stream_request("x", server.base("done")), page), "error HTTP client init failed: no multi handle");
  // A failed making is not remembered, which is what lets the next stream try again.
  EXPECT_FALSE(state->has_client());
  EXPECT_EQ(state->running(), 0u) << "nothing was registered";
  EXPECT_EQ(stream(state, stream_request("x", server.base("done")), page), "null");
  EXPECT_EQ(stream(state, stream_request("y", server.base("done")), page), "null");
  // One failure and one success; a third attempt would mean that the last stream made a client of
  // its own.
  EXPECT_EQ(attempts, 2);
}

TEST(AiStream, APageThatWentAwayEndsTheRequest) {
  AiServer server;
  auto state = std::make_shared<AiHttpState>();
  server.script("endless", json::object{{"endless", true}, {"gapMs", 5}});
  Page page;
  auto f = start_stream(state, stream_request("gone", server.base("endless")), page);
  // Two chunks first, so that the page leaves in the middle of a body and not before it.
  ASSERT_TRUE(page.wait_for_chunks(2));
  {
    std::lock_guard lock(page.mutex);
    // The outlet answers false from the next chunk on. The stream notices only when it has
    // something to deliver, here within milliseconds.
    page.gone = true;
  }
  EXPECT_EQ(stream_outcome(f), "error AI response delivery failed: the page that asked is gone");
  // The refusal must also end the connection, or the server would go on sending an endless body.
  EXPECT_TRUE(server.next_close().has_value());
  EXPECT_EQ(state->running(), 0u);
}

TEST(AiStream, ManyStreamsRunAtOnceEachToItsOwnPage) {
  AiServer server;
  auto state = std::make_shared<AiHttpState>();
  constexpr int kStreams = 8;
  // Held by pointer: each outlet keeps the address of its page, which a growing vector must not
  // move.
  std::vector<std::unique_ptr<Page>> pages;
  std::vector<std::future<std::expected<void, std::string>>> runs;
  for (int i = 0; i < kStreams; ++i) {
    const std::string name = fmt::format("s{}", i);
    // The prefix marks every token with its stream, so a chunk that reached the wrong page can be
    // recognised.
    server.script(name, json::object{{"count", 20}, {"gapMs", 20}, {"prefix", name + "-"}});
    pages.push_back(std::make_unique<Page>());
    runs.push_back(start_stream(state, stream_request(name, server.base(name)), *pages.back()));
  }
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kStreams; ++i) {
    EXPECT_EQ(stream_outcome(runs[i]), "null");
    const std::string body = pages[i]->body();
    // The space after the number matters: without it "s1-1" would also be found in "s1-10".
    for (int j = 0; j < 20; ++j) EXPECT_NE(body.find(fmt::format("s{}-{} ", i, j)), std::string::npos) << i << " " << j;
    // Looks for the neighbour's prefix; for the last stream the remainder wraps round to s0.
    EXPECT_EQ(body.find(fmt::format("s{}-", (i + 1) % kStreams)), std::string::npos) << "another stream's tokens";
  }
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 6s) << "one after another would take 3.2 s at least";
}

// The page first keeps its holds, so the backlog fills and the transfer must pause. Then the holds
// are let go bit by bit and the whole body has to arrive.
TEST(AiStream, APageThatDoesNotTakeItsChunksHoldsTheServerBack) {
  AiServer server;
  auto state = std::make_shared<AiHttpState>(
      [] { return std::expected<std::shared_ptr<http::Client>, std::string>(std::make_shared<http::Client>(runtime::io().get_executor())); },
      Timeouts{.stall = 1s});
  server.script("flood", json::object{{"rawLength", 24 * 1024 * 1024}, {"splitAt", json::array{1024 * 1024}}});
  Page page;
  page.keep_unread = true;
  auto f = start_stream(state, stream_request("flood", server.base("flood")), page);
  ASSERT_TRUE(page.wait_for_chunks(1));
  std::this_thread::sleep_for(2s);  // past the stall limit, paused
  const std::size_t held = page.body().size();
  // The backlog of 1 MiB is counted in base64, so about 768 KiB of body fills it. The bound leaves
  // room for chunks already on their way, yet is far below the 24 MiB offered.
  EXPECT_LT(held, 4u * 1024 * 1024) << "the transfer waited for the page";
  // The pause has lasted twice the stall limit of 1 s, so a paused transfer must not count as a
  // quiet one.
  EXPECT_EQ(f.wait_for(0s), std::future_status::timeout) << "and no limit ended it meanwhile";
  // At most 200 rounds of 20 ms, about 4 s, so a transfer that never resumes cannot trap the loop.
  for (int i = 0; i < 200 && f.wait_for(0s) != std::future_status::ready; ++i) {
    std::vector<runtime::DeliveryHold> taken;
    {
      std::lock_guard lock(page.mutex);
      // Swapped out under the lock and destroyed after it: letting go of a hold can wake the
      // transfer, whose outlet takes this same mutex.
      taken.swap(page.unread);
    }
    taken.clear();  // the page has them now
    std::this_thread::sleep_for(20ms);
  }
  {
    std::lock_guard lock(page.mutex);
    // From here chunks are taken as they come, so a stream that outlasted the loop on a slow
    // machine can still finish.
    page.keep_unread = false;
    page.unread.clear();
  }
  EXPECT_EQ(stream_outcome(f), "null");
  // The exact size shows that pausing and resuming neither lost nor repeated a chunk.
  EXPECT_EQ(page.body().size(), 24u * 1024 * 1024);
}

}  // namespace
}  // namespace marvolt::ai
