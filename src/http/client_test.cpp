// The HTTP client against a scripted server on loopback (python3): methods, headers and
// bodies as they arrive, bounded replies, each limit, streamed bodies, many requests at once,
// cancelling (the connection closes at once, before the head too), redirects left alone,
// TLS checked or not, and a proxy from the environment.

#include "http/client.hpp"
#include "runtime/child_process_test_support.hpp"
#include "runtime/coroutine_test_support.hpp"
#include "runtime/runtime.hpp"
#include "runtime/test_support.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <thread>

namespace marvolt::http {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test_support::ChildProcess;

// MARVOLT_SOURCE_DIR has to expand to a string literal, because the path is formed by joining
// adjacent literals; the script is then found from whatever directory the test runs in.
const std::string kServer = MARVOLT_SOURCE_DIR "/tests/fixtures/http/scripted_server.py";

// A scripted server in a child process, owned for as long as this object lives. The port comes
// from the child's own "PORT " line, so a constructed Server is already able to name its address,
// and tests can run two side by side without agreeing on ports.
struct Server {
  explicit Server(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{"python3", kServer};
    argv.insert(argv.end(), extra.begin(), extra.end());
    process = std::make_unique<ChildProcess>(argv);
    auto line = process->wait_for_line("PORT ", 20s);
    // Throwing keeps a test from going on with an empty port, where each request would fail for a
    // misleading reason.
    if (!line) throw std::runtime_error("the scripted server did not start");
    // Drops the five characters of "PORT ", so "PORT 40123" leaves "40123". It stays text because
    // it is only pasted into URLs.
    port = line->substr(5);
  }
  // The path is pasted in as it stands, so it must bring its own leading slash; an empty path
  // gives the bare origin, which the proxy test needs.
  std::string url(const std::string& path, const char* scheme = "http") const {
    return fmt::format("{}://127.0.0.1:{}{}", scheme, port, path);
  }
  // The monotonic time at which the server saw its next connection close.
  std::optional<double> next_close(std::chrono::milliseconds limit = 10s) {
    auto line = process->wait_for_line("closed ", limit);
    if (!line) return std::nullopt;
    // The time is whatever follows the last space, so a line ending in " 12.5" gives 12.5. It can
    // be compared with monotonic_now() only because both processes read the same system-wide
    // clock.
    return std::stod(line->substr(line->rfind(' ') + 1));
  }
  std::unique_ptr<ChildProcess> process;
  std::string port;
};

// Seconds as a double. CLOCK_MONOTONIC is named outright rather than going through steady_clock,
// whose epoch the standard leaves open, since the value is subtracted from a time taken in another
// process.
double monotonic_now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

template <class T>
T run(asio::awaitable<T> task) {
  return test_support::run_to_end(std::move(task));
}

// Builds a fresh client inside the coroutine for each call, so cases in a loop share no client
// state. The request goes in as a parameter rather than a capture, which puts it in the coroutine
// frame, where it outlives each suspension.
Result fetch(Request r) {
  return run([](Request r) -> asio::awaitable<Result> {
    Client client(co_await asio::this_coro::executor);
    co_return co_await client.fetch(std::move(r));
  }(std::move(r)));
}

Request get(const std::string& url) {
  Request r;
  r.url = url;
  return r;
}

// Gives 64 lower-case digits; the 02 width keeps leading zeros, so the byte 10 becomes "0a" and
// not "a". Empty input has a digest too, which is what the cases without a body compare against.
std::string sha256_hex(std::string_view s) {
  unsigned char d[32];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d);
  std::string out;
  for (unsigned char c : d) out += fmt::format("{:02x}", c);
  return out;
}

TEST(HttpClient, MethodsHeadersAndBodiesArriveAsSent) {
  Server server;
  const std::string big(3 * kMiB + 7, 'b');  // past the size that waits for 100 Continue
  // For each case `body` is the text expected at the server. No value means the request is given
  // no body, while an empty string is a body of length zero; the server should report length 0 for
  // both.
  const struct {
    const char* method;
    std::optional<std::string> body;  // what arrives
    std::vector<std::string> parts;   // sent as pieces instead, when given
  } cases[] = {
      {"GET", std::nullopt},          {"DELETE", std::nullopt}, {"MKCOL", std::nullopt},
      {"PUT", std::string()},         {"PUT", std::string("{\"a\":1}")}, {"PUT", big},
      {"POST", std::string("x=1")},   {"PROPFIND", std::string("<propfind/>")},
      // Pieces, empty ones among them, across the upload buffer's edges.
      {"PUT", "{\"a\":" + big + "}", {"{\"a\":", "", big, "", "}"}},
      {"PUT", std::string("x"), {"", "x"}},
      {"PUT", std::string("xy"), {"x", "y"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} with {} bytes in {} parts", c.method, c.body ? c.body->size() : 0, c.parts.size()));
    Request r = get(server.url("/echo?q=1"));
    r.method = c.method;
    // When pieces are given, `body` stays unset on the request and serves only as the expected
    // joined text.
    if (c.parts.empty()) r.body = c.body;
    // Every other piece is lent rather than owned.
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
      // In the five-piece case the views are pieces 0, 2 and 4, so the big one is lent and the two
      // empty ones are owned. The views stay valid because `cases` outlives the fetch.
      if (i % 2 == 0) r.body_parts.emplace_back(std::string_view(c.parts[i]));
      else r.body_parts.emplace_back(c.parts[i]);
    }
    r.user_agent = "Marvolt/0.1.0";
    // The third field marks Authorization as sensitive. That affects logging, not sending, so the
    // header is still expected at the server below.
    r.headers = {{"Depth", "0"}, {"Authorization", "Basic dTpw", true}, {"Content-Type", "application/json; charset=utf-8"}};
    auto reply = fetch(r);
    ASSERT_TRUE(reply.has_value()) << reply.error().text;
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->header("content-type"), "application/json");
    const auto echo = boost::json::parse(reply->body).as_object();
    EXPECT_EQ(echo.at("method").as_string(), c.method);
    EXPECT_EQ(echo.at("target").as_string(), "/echo?q=1");
    EXPECT_EQ(echo.at("bodyLength").as_int64(), static_cast<std::int64_t>(c.body ? c.body->size() : 0));
    EXPECT_EQ(echo.at("bodySha256").as_string(), sha256_hex(c.body.value_or("")));
    // Values are gathered in a list per name, so a header sent twice shows up as two entries and
    // fails the comparison, as does a missing one, which reads as an empty list.
    std::map<std::string, std::vector<std::string>> seen;
    for (const auto& h : echo.at("headers").as_array()) {
      seen[std::string(h.as_array()[0].as_string())].push_back(std::string(h.as_array()[1].as_string()));
    }
    EXPECT_EQ(seen["User-Agent"], std::vector<std::string>{"Marvolt/0.1.0"});
    EXPECT_EQ(seen["Authorization"], std::vector<std::string>{"Basic dTpw"});
    EXPECT_EQ(seen["Depth"], std::vector<std::string>{"0"});
    EXPECT_EQ(seen.count("Accept-Encoding"), 0u);
  }
}

TEST(HttpClient, RepliesAreBounded) {
  Server server;
  const std::size_t max = kMiB;
  // With a bound of 1,048,576 bytes, the first row sits exactly on it and the second is one byte
  // over. The chunked row announces no length, so the excess can only be found by counting. The
  // 100 MiB row succeeds because an unstored body is not held to the bound. The 500 row keeps
  // 65,536 of 70,000 bytes, the default max_error_body. In rows with an error text, status, body
  // and cut are fillers that the loop does not read.
  const struct {
    const char* name;
    std::string path;
    bool keep;
    long status;
    std::size_t body;  // bytes kept
    bool cut;
    const char* error;  // nullptr: success
  } cases[] = {
      {"at the bound", fmt::format("/bytes?n={}", max), true, 200, max, false, nullptr},
      {"past the bound, announced", fmt::format("/bytes?n={}", max + 1), true, 0, 0, false, "reply larger than 1 MiB"},
      {"past the bound, chunked", fmt::format("/bytes?n={}&chunked=1", 5 * max), true, 0, 0, false, "reply larger than 1 MiB"},
      {"dropped unstored", fmt::format("/bytes?n={}", 100 * max), false, 200, 0, true, nullptr},
      {"an error body is cut", "/status?code=500&n=70000", true, 500, 65536, true, nullptr},
      {"a short error body whole", "/status?code=404&body=gone", true, 404, 4, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request r = get(server.url(c.path));
    r.max_body = max;
    r.keep_body = c.keep;
    auto reply = fetch(r);
    if (c.error) {
      ASSERT_FALSE(reply.has_value());
      EXPECT_EQ(reply.error().kind, ErrorKind::TooLarge);
      EXPECT_EQ(reply.error().text, c.error);
      continue;
    }
    ASSERT_TRUE(reply.has_value()) << reply.error().text;
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->body.size(), c.body);
    EXPECT_EQ(reply->body_cut, c.cut);
  }
  // A head of too many headers is refused as well.
  auto many = fetch(get(server.url("/headers?n=300")));
  ASSERT_FALSE(many.has_value());
  EXPECT_EQ(many.error().kind, ErrorKind::TooLarge);
}

TEST(HttpClient, EachLimitEndsTheRequestWithItsName) {
  Server server;
  // A row without an error kind must succeed. The 600 ms head delay is longer than its 200 ms
  // stall limit but well inside the 10 s head limit, so it passes only if the stall limit is not
  // yet running. In the trickle row data every 50 ms keeps the 2 s stall limit from firing, which
  // leaves the 700 ms total limit to end it.
  const struct {
    const char* name;
    std::string path;
    Limits limits;
    std::optional<ErrorKind> error;
    const char* text;
  } cases[] = {
      {"head limit", "/head-delay?ms=3000", {.head = 300ms}, ErrorKind::HeadTimeout, "no response within 0.3 s"},
      {"stall between chunks", "/chunks?n=3&size=10&gap=3000", {.stall = 300ms}, ErrorKind::Stall, "nothing received for 0.3 s"},
      {"stall waits for the head when no head limit is set", "/head-delay?ms=3000", {.stall = 300ms}, ErrorKind::Stall,
       "nothing received for 0.3 s"},
      {"a head limit governs the wait for the head", "/head-delay?ms=600", {.head = 10s, .stall = 200ms}, std::nullopt, ""},
      {"chunks within the stall limit", "/chunks?n=4&size=10&gap=100", {.stall = 2s}, std::nullopt, ""},
      {"whole request", "/trickle?n=100&every=50", {.stall = 2s, .total = 700ms}, ErrorKind::Timeout,
       "the request took longer than 0.7 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request r = get(server.url(c.path));
    r.limits = c.limits;
    const auto t0 = std::chrono::steady_clock::now();
    auto reply = fetch(r);
    if (!c.error) {
      ASSERT_TRUE(reply.has_value()) << reply.error().text;
      EXPECT_EQ(reply->status, 200);
      continue;
    }
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().kind, *c.error);
    EXPECT_EQ(reply.error().text, c.text);
    // The failing rows have the server wait 3 s, or trickle for about 5 s, so an end before 2.9 s
    // cannot be the server's doing.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2900ms) << "the limit, not the server, ended it";
  }
  // Nothing listening: a connect failure with libcurl's reason.
  asio::io_context io;
  // Port 0 lets the system pick a free port. The number is read before the close, after which
  // nothing listens there and a connect is refused.
  asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = a.local_endpoint().port();
  a.close();
  auto refused = fetch(get(fmt::format("http://127.0.0.1:{}/", port)));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ErrorKind::Connect);
  // Only the address is looked for, since the wording around it is libcurl's.
  EXPECT_NE(refused.error().text.find("127.0.0.1"), std::string::npos) << refused.error().text;
}

TEST(HttpClient, StreamedBodiesArriveChunkByChunkAfterTheHead) {
  Server server;
  // Filled by the sink through a reference, without a lock: run() returns only once the coroutine
  // has ended, so the list is read after the transfer is over.
  std::vector<std::string> events;
  Sink sink;
  sink.on_head = [&](const ResponseHead& head) -> std::expected<void, std::string> {
    events.push_back(fmt::format("head {}", head.status));
    return {};
  };
  sink.on_body = [&](std::string_view piece) -> std::expected<void, std::string> {
    events.push_back(std::string(piece));
    return {};
  };
  Request r = get(server.url("/chunks?n=5&size=4&gap=80"));
  auto reply = run([](Request r, Sink sink) -> asio::awaitable<Result> {
    Client client(co_await asio::this_coro::executor);
    co_return co_await client.stream(std::move(r), std::move(sink));
  }(r, sink));
  ASSERT_TRUE(reply.has_value()) << reply.error().text;
  // A 2xx body goes to the sink and is not kept a second time in the response.
  EXPECT_TRUE(reply->body.empty());
  // Gaps between the chunks: each comes on its own.
  EXPECT_EQ(events, (std::vector<std::string>{"head 200", "aaaa", "bbbb", "cccc", "dddd", "eeee"}));

  // A sink that refuses ends the transfer with its text; an error status never reaches on_body.
  Sink refusing;
  // Only on_body is set; on_head and has_room stay empty, which a Sink allows.
  refusing.on_body = [](std::string_view) -> std::expected<void, std::string> { return std::unexpected("enough"); };
  auto refused = perform(get(server.url("/chunks?n=5&size=4&gap=10")), refusing);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ErrorKind::Aborted);
  EXPECT_EQ(refused.error().text, "enough");
  // The same refusing sink doubles as the proof: had the 401 body been offered to on_body, the
  // result would be Aborted instead of a response holding "who".
  auto error_status = perform(get(server.url("/status?code=401&body=who")), refusing);
  ASSERT_TRUE(error_status.has_value());
  EXPECT_EQ(error_status->status, 401);
  EXPECT_EQ(error_status->body, "who");
}

TEST(HttpClient, PushBackPausesTheBodyUntilResumedAndTheStallLimitWaits) {
  Server server;
  constexpr std::size_t kTotal = 4 * kMiB, kStep = kMiB;
  // Shared by the test's thread and the client's strand, with `mutex` guarding the other fields. A
  // set `resume` doubles as the sign that the transfer is paused.
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t received = 0;
    std::size_t allowed = kStep;
    std::function<void()> resume;  // set while paused
    std::optional<Result> result;
  };
  // Runs one download of kTotal bytes, letting through about kStep more after each pause, or
  // cancelling at the first pause. The gate belongs to the caller because the callbacks hold a
  // reference to it and it is inspected after the client is gone.
  auto run_gated = [&](Gate& gate, bool cancel_when_paused) {
    runtime::start();
    Client client(runtime::io().get_executor());
    Sink sink;
    sink.on_body = [&gate](std::string_view piece) -> std::expected<void, std::string> {
      std::lock_guard lock(gate.mutex);
      gate.received += piece.size();
      return {};
    };
    sink.has_room = [&gate](std::function<void()> resume) {
      std::lock_guard lock(gate.mutex);
      // Asked before a piece is counted, so the piece that crosses the allowance is still taken
      // whole and `received` can end somewhat above `allowed`.
      if (gate.received < gate.allowed) return true;
      gate.resume = std::move(resume);
      gate.changed.notify_all();
      return false;
    };
    Request r = get(server.url(fmt::format("/bytes?n={}&chunked=1", kTotal)));
    // Half as long as the 400 ms sleep below, so a stall limit that kept running during a pause
    // would show up as a result.
    r.limits.stall = 200ms;
    auto transfer = client.start(std::move(r), std::move(sink), [&gate](Result result) {
      std::lock_guard lock(gate.mutex);
      gate.result = std::move(result);
      gate.changed.notify_all();
    });
    std::unique_lock lock(gate.mutex);
    while (!gate.result) {
      // Waiting releases the mutex, which lets the callbacks in. Either event wakes the loop: a
      // pause to be handled or the final result.
      gate.changed.wait(lock, [&] { return gate.result || gate.resume; });
      if (gate.result) break;
      if (cancel_when_paused) {
        // Called with the mutex held. `done` needs that mutex and runs on the client's strand, so
        // it gets through once the next wait lets go of the lock.
        transfer->cancel();
        // Without this the wait would return at once on the same pause and cancel again, instead
        // of sleeping until the result arrives.
        gate.resume = nullptr;
        continue;
      }
      // Paused past the stall limit: nothing arrives meanwhile, and the limit does not fire.
      const std::size_t before = gate.received;
      // The lock must be open during the sleep. Held, it would block on_body and `done`, and the
      // two checks after it would pass even if data had arrived or the limit had fired.
      lock.unlock();
      std::this_thread::sleep_for(400ms);
      lock.lock();
      EXPECT_EQ(gate.received, before);
      EXPECT_FALSE(gate.result.has_value());
      // Raised before resuming, because the held piece asks has_room again and would be refused at
      // the old allowance.
      gate.allowed += kStep;
      // Taken out and cleared while still locked. Once resumed, the transfer may pause again and
      // store a new callback, which clearing any later would wipe out, leaving the loop waiting
      // for good.
      auto resume = std::move(gate.resume);
      gate.resume = nullptr;
      lock.unlock();
      std::thread(resume).join();  // from another thread
      lock.lock();
    }
  };
  Gate gate;
  run_gated(gate, false);
  ASSERT_TRUE(gate.result->has_value()) << gate.result->error().text;
  EXPECT_EQ(gate.received, kTotal);

  Gate cancelled;
  run_gated(cancelled, true);
  ASSERT_FALSE(cancelled.result->has_value());
  EXPECT_EQ(cancelled.result->error().kind, ErrorKind::Cancelled);
  // The cancel comes at the first pause, after roughly 1 of the 4 MiB.
  EXPECT_LT(cancelled.received, kTotal);
}

TEST(HttpClient, ManyRequestsRunAtOnceOnOneClient) {
  Server server;
  const int n = 24;
  const auto t0 = std::chrono::steady_clock::now();
  auto statuses = run([](Server& s, int n) -> asio::awaitable<std::vector<long>> {
    Client client(co_await asio::this_coro::executor);
    std::vector<std::future<Result>> waits;
    // Held through shared_ptr because `done` is a std::function, which needs a copyable callable,
    // and std::promise can only be moved.
    std::vector<std::shared_ptr<std::promise<Result>>> promises;
    for (int i = 0; i < n; ++i) {
      auto p = std::make_shared<std::promise<Result>>();
      waits.push_back(p->get_future());
      client.start(get(s.url("/head-delay?ms=700")), {}, [p](Result r) { p->set_value(std::move(r)); });
      promises.push_back(p);
    }
    std::vector<long> out;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (auto& w : waits) {
      // Polls with a timer instead of blocking on the future: the client runs on this coroutine's
      // executor, so a blocking wait here could keep the very replies it waits for from being
      // handled.
      while (w.wait_for(0s) != std::future_status::ready) {
        timer.expires_after(10ms);
        co_await timer.async_wait(asio::use_awaitable);
      }
      auto r = w.get();
      // A failed request becomes -1, so the comparison with n times 200 shows which one failed.
      out.push_back(r ? r->status : -1);
    }
    co_return out;
  }(server, n));
  EXPECT_EQ(statuses, std::vector<long>(n, 200));
  // One after another would take n * 0.7 s.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 8s);
}

TEST(HttpClient, CancellingClosesTheConnectionAtOnceBeforeTheHeadAndDuringTheBody) {
  using namespace asio::experimental::awaitable_operators;
  Server server({"--events"});
  std::vector<double> latencies;
  // Four runs are cancelled while no head has come and one in mid-body, where 100 chunks 50 ms
  // apart take about 5 s, far past the 300 ms timer.
  for (const char* path : {"/hang", "/hang", "/hang", "/chunks?n=100&size=100&gap=50", "/hang"}) {
    SCOPED_TRACE(path);
    // The awaiting operation cancelled by a timer that wins the race.
    auto outcome = run([](std::string url) -> asio::awaitable<std::pair<bool, double>> {
      Client client(co_await asio::this_coro::executor);
      asio::steady_timer timer(co_await asio::this_coro::executor, 300ms);
      // The moment the timer is due, worked out beforehand so that the latency also includes any
      // delay in delivering the cancel. The 0.3 must match the timer's 300 ms.
      const double cancel_at = monotonic_now() + 0.3;
      // The || operator cancels the loser once one side completes, and that cancellation is what
      // reaches the transfer. Index 1 means the timer won; a fetch that ended first, even with an
      // error Result, would give index 0.
      auto first = co_await (client.fetch(get(url)) || timer.async_wait(asio::use_awaitable));
      co_return std::pair<bool, double>(first.index() == 1, cancel_at);
    }(server.url(path)));
    EXPECT_TRUE(outcome.first) << "the timer won";
    // Takes one close line per round, which keeps each line paired with the cancel that caused it.
    auto closed = server.next_close();
    ASSERT_TRUE(closed.has_value());
    latencies.push_back(*closed - outcome.second);
  }
  // Transfer::cancel from another thread, before any head.
  {
    runtime::start();
    Client client(runtime::io().get_executor());
    std::promise<Result> p;
    auto f = p.get_future();
    auto t = client.start(get(server.url("/hang")), {}, [&p](Result r) { p.set_value(std::move(r)); });
    // Gives the request time to reach the server, since without an open connection there would be
    // no close to measure.
    std::this_thread::sleep_for(300ms);
    const double at = monotonic_now();
    std::thread([t] { t->cancel(); }).join();
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    auto r = f.get();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ErrorKind::Cancelled);
    auto closed = server.next_close();
    ASSERT_TRUE(closed.has_value());
    latencies.push_back(*closed - at);
  }
  std::sort(latencies.begin(), latencies.end());
  RecordProperty("close_latencies_s", fmt::format("{:.4f}", fmt::join(latencies, " ")));
  // The close follows the cancel at once (the median, so that one descheduled thread on a
  // loaded machine does not decide it), and never waits for a poll or a timeout.
  EXPECT_LT(latencies[latencies.size() / 2], 0.1) << fmt::format("{}", fmt::join(latencies, " "));
  // Even the slowest close has a bound, set loosely for a busy machine.
  EXPECT_LT(latencies.back(), 2.0);
}

TEST(HttpClient, RedirectsAreAnswersNotFollowed) {
  Server server, other({"--events"});
  // `redirects` stays at its default of None. The target is a second server on its own port, so a
  // followed redirect would show up there. Its URL has no & or #, so it fits into the query
  // unescaped.
  Request r = get(server.url("/redirect?code=301&to=" + other.url("/echo")));
  r.headers = {{"Authorization", "Basic c2VjcmV0", true}};
  auto reply = fetch(r);
  ASSERT_TRUE(reply.has_value()) << reply.error().text;
  EXPECT_EQ(reply->status, 301);
  EXPECT_EQ(reply->header("location"), other.url("/echo"));
  // An absence can only be shown by waiting: half a second without a "request" line counts as no
  // request.
  EXPECT_FALSE(other.process->wait_for_line("request", 500ms).has_value()) << "nothing reached the other server";
}

TEST(HttpClient, TlsIsCheckedUnlessSwitchedOff) {
  test_support::TempDir dir("http-tls");
  const auto cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
  // A self-signed certificate whose subjectAltName matches the address in the URL. The name is
  // therefore right, and the check has to fail on the missing trust rather than on a host
  // mismatch.
  ASSERT_EQ(std::system(fmt::format("openssl req -x509 -newkey rsa:2048 -nodes -keyout '{}' -out '{}' -days 2 "
                                    "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1",
                                    key, cert)
                            .c_str()),
            0);
  Server server({"--tls", cert, key});
  Request r = get(server.url("/echo", "https"));
  auto checked = fetch(r);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().kind, ErrorKind::Tls) << checked.error().text;
  // The same request and server again with just this switch changed, so the different outcome
  // comes from the check alone.
  r.verify_tls = false;
  auto unchecked = fetch(r);
  ASSERT_TRUE(unchecked.has_value()) << unchecked.error().text;
  EXPECT_EQ(unchecked->status, 200);
}

TEST(HttpClient, ProxiesComeFromTheEnvironment) {
  Server proxy;
  ::setenv("http_proxy", proxy.url("").c_str(), 1);
  // The .invalid domain is reserved and does not resolve, so a reply can only have come by way of
  // the proxy.
  auto reply = fetch(get("http://marvolt-proxy-test.invalid/echo"));
  ::unsetenv("http_proxy");
  // Checked after the variable is removed, because a failing ASSERT returns from the test at once
  // and would otherwise leave the proxy set for the tests that follow.
  ASSERT_TRUE(reply.has_value()) << reply.error().text;
  const auto echo = boost::json::parse(reply->body).as_object();
  // For plain http a proxy is sent the whole URL as the request target; a direct request would
  // have shown just "/echo".
  EXPECT_EQ(echo.at("target").as_string(), "http://marvolt-proxy-test.invalid/echo");
}

}  // namespace
}  // namespace marvolt::http
