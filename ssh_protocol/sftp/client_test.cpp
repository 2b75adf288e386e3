// The client against scripted servers on an in-memory pipe: each test's server answers every
// request through a handler, which may reply out of order, late, with foreign ids, with
// malformed packets, or not at all.

#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "ssh_protocol/sftp/client.hpp"

#include "ssh_protocol/sftp/test_builder.hpp"
#include "ssh_protocol/test_support.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace vaska::sftp;
using namespace std::chrono_literals;
using vaska::sftp::testing::P;
using vaska::testing::hex;
namespace async = vaska::async;

// GoogleTest's ASSERT_ macros leave with a plain return, which a coroutine may not contain, so
// this one records the failure and leaves with co_return. The condition is evaluated once and may
// itself contain co_await. Only the enclosing coroutine ends: the body completes normally, and the
// test function goes on with its own checks.
#define CO_ASSERT_TRUE(c)                    \
  do {                                       \
    if (!(c)) {                              \
      ADD_FAILURE() << "expected true: " #c; \
      co_return;                             \
    }                                        \
  } while (0)

namespace {

// One packet as the server task cut it out of the stream. The payload starts at the type byte, the
// length prefix already removed, so the fields after the id begin at offset 5.
struct Request {
  std::uint8_t type = 0;
  std::uint32_t id = 0;  // 0 for INIT
  Bytes payload;
};

struct Timed {
  std::chrono::milliseconds after;  // since the previous piece
  Bytes bytes;
};

// What a handler wants done about one request. The three parts take effect in the order of the
// fields, and the cases below fill them by position, so {{}, {}, true} sends nothing and ends the
// stream at once. An empty Action leaves the request unanswered.
struct Action {
  // Each element is written as it stands, so it must already carry its length prefix, unless the
  // test wants bytes that are no packet.
  std::vector<Bytes> send = {};   // written at once, in order
  std::vector<Timed> later = {};  // then written over time, by a task of its own
  bool end = false;               // then the server ends its data
};

using Handler = std::function<Action(const Request&)>;

// Short waits so that the tests that run into a time-out stay quick. Every limit not set here
// keeps its default; the test of the late limit counts on max_late still being 256.
ClientLimits fast_limits() {
  ClientLimits l;
  l.reply = 300ms;
  l.transfer_reply = 300ms;
  l.send = 300ms;
  l.init_wait = 100ms;
  l.init_total = 500ms;
  return l;
}

// Replies.
Bytes status(std::uint32_t id, std::uint32_t code, std::string_view msg = "") {
  // A STATUS packet: id, code, message and an empty language tag.
  return P().u8(101).u32(id).u32(code).str(msg).str("").packet();
}
// The flags word is 1, which announces a size and no other attribute, so just the u64 follows it.
Bytes attrs_size(std::uint32_t id, std::uint64_t size) { return P().u8(105).u32(id).u32(1).u64(size).packet(); }
Bytes handle(std::uint32_t id, std::string_view h) { return P().u8(102).u32(id).str(h).packet(); }
Bytes data(std::uint32_t id, std::string_view d) { return P().u8(103).u32(id).str(d).packet(); }
// VERSION has no request id; the version number stands where other replies have theirs.
Bytes version(std::uint32_t v = 3) { return P().u8(2).u32(v).packet(); }

struct Harness;
// Declared ahead because the constructor of Harness spawns it, while its body needs the complete
// Harness.
asio::awaitable<void> serve(Harness* h, std::shared_ptr<async::ByteStream> s);

// A client and a scripted server joined by an in-memory pipe on one io_context. Everything runs on
// the thread that calls run(), so handlers, test bodies and test functions share plain variables
// without locks. The server task and run() keep the address of the Harness, so it must stay where
// it is until its destructor has let the tasks finish.
struct Harness {
  // Declared first, hence destroyed last: the streams and the client below are bound to its
  // executor.
  asio::io_context io;
  std::shared_ptr<async::ByteStream> server;
  std::unique_ptr<SftpClient> client;
  Handler handler;
  bool server_reads = true;
  // Every packet received, INIT included, in order of arrival, so seen[0] is the INIT when the
  // handshake was done.
  std::vector<Request> seen;
  bool done = false;

  // The window bounds what the pipe takes before a write has to wait. With reads set to false
  // nobody empties it, so a client write larger than the window stays stuck.
  explicit Harness(Handler h, ClientLimits limits = fast_limits(), std::size_t window = 1 << 20,
                   bool reads = true)
      : handler(std::move(h)), server_reads(reads) {
    auto [a, b] = async::pipe_pair(window);
    server = std::move(b);
    client = std::make_unique<SftpClient>(io.get_executor(), std::shared_ptr<async::ByteStream>(std::move(a)), limits);
    // This only schedules the server; it takes its first step once run() drives the io_context.
    asio::co_spawn(io, serve(this, server), asio::detached);
  }

  // Runs one test body to its end. The body is a plain function pointer and can capture nothing,
  // so the table-driven tests hand it the current case through a global pointer. Call it once per
  // Harness: done is not set back, so a second call would return without waiting for its body.
  void run(asio::awaitable<void> (*body)(Harness*)) {
    asio::co_spawn(io, body(this), [this](std::exception_ptr e) {
      done = true;
      // Thrown from a completion handler, the exception comes out of run_one_for() below and so
      // reaches the test that called run().
      if (e) std::rethrow_exception(e);
    });
    // Each turn blocks for 100 ms at most, so the 20 s bound is checked even while no handler
    // becomes ready and a hanging body fails the test instead of blocking it.
    const auto start = std::chrono::steady_clock::now();
    while (!done && std::chrono::steady_clock::now() - start < 20s) io.run_one_for(100ms);
    ASSERT_TRUE(done) << "the test body did not finish";
  }

  std::vector<std::uint8_t> types() const {
    std::vector<std::uint8_t> t;
    for (const auto& r : seen) t.push_back(r.type);
    return t;
  }

  ~Harness();
};

// Takes the pointer by value, so the coroutine keeps the stream alive after the Harness has let go
// of its own reference.
asio::awaitable<void> end_stream(std::shared_ptr<async::ByteStream> s) { (void)co_await s->shutdown(); }

Harness::~Harness() {
  // Ends both directions so that the client's reader and the server task finish.
  client.reset();
  // Comes after the client is gone and before the last run of the io_context, since the shutdown
  // only happens while that runs. run_for() returns as soon as no work is left; the 5 s are used
  // up only if a task fails to finish.
  asio::co_spawn(io, end_stream(server), asio::detached);
  server.reset();
  io.run_for(5s);
}

// Writes pieces spaced out in time. The delays add up, as each timer starts after the previous
// piece was written: 0 ms, 50 ms, 50 ms puts the third piece about 100 ms after the start.
asio::awaitable<void> send_later(std::shared_ptr<async::ByteStream> s, std::vector<Timed> pieces, bool end) {
  for (auto& p : pieces) {
    asio::steady_timer t(co_await asio::this_coro::executor, p.after);
    // as_tuple turns a timer error into a result, which is ignored here, instead of an exception.
    co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
    // A failed write means the other side is gone, so the remaining pieces and the shutdown are
    // skipped.
    if (!co_await async::write_all(*s, p.bytes)) co_return;
  }
  if (end) (void)co_await s->shutdown();
}

// Reads the client's bytes, cuts them into packets, records each one and carries out what the
// handler answers. It ends when the stream ends or fails, or after an Action that ends the data
// with nothing left to send later.
asio::awaitable<void> serve(Harness* h, std::shared_ptr<async::ByteStream> s) {
  if (!h->server_reads) co_return;
  Bytes buf;
  std::vector<std::uint8_t> chunk(65'536);
  for (;;) {
    auto n = co_await s->read_some(chunk);
    if (!n || *n == 0) co_return;
    buf.insert(buf.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*n));
    // One read may bring several packets or part of one, so complete packets are taken until the
    // rest is too short, and that rest stays in buf for the next read. An INIT arrives as 00 00 00
    // 05 01 00 00 00 03: len is 5, nine bytes are needed, and the payload is the last five.
    while (buf.size() >= 4) {
      const std::uint32_t len = (std::uint32_t{buf[0]} << 24) | (buf[1] << 16) | (buf[2] << 8) | buf[3];
      if (buf.size() < 4 + std::size_t{len}) break;
      Request r;
      r.payload.assign(buf.begin() + 4, buf.begin() + 4 + len);
      buf.erase(buf.begin(), buf.begin() + 4 + len);
      r.type = r.payload.empty() ? 0 : r.payload[0];
      // INIT carries its version where other requests have their id, so its id stays 0 instead of
      // becoming 3.
      if (r.type != packet::kInit && r.payload.size() >= 5)
        r.id = (std::uint32_t{r.payload[1]} << 24) | (r.payload[2] << 16) | (r.payload[3] << 8) | r.payload[4];
      // Recorded before the handler runs, so a request that gets no answer shows up in seen as
      // well.
      h->seen.push_back(r);
      Action a = h->handler(r);
      for (auto& b : a.send)
        if (!co_await async::write_all(*s, b)) co_return;
      // The delayed pieces go to a task of their own so that this loop keeps reading: the client
      // may send further requests before they are out. That task also gets the end flag, because a
      // shutdown here would come before the pieces.
      if (!a.later.empty()) {
        asio::co_spawn(co_await asio::this_coro::executor, send_later(s, std::move(a.later), a.end), asio::detached);
      } else if (a.end) {
        (void)co_await s->shutdown();
        co_return;
      }
    }
  }
}

// Folds a result into one string so that a table can state a success and a failure in the same
// column. A missing size reads as "size 0".
std::string text_of(const std::expected<SftpAttrs, SftpError>& r) {
  return r ? "size " + std::to_string(r->size.value_or(0)) : r.error().text();
}

// ---------------------------------------------------------------------------------------
// The handshake.

struct HandshakeCase {
  const char* name;
  Action answer;  // to INIT
  std::string want;  // "version N" or the error text
  std::chrono::milliseconds at_most;
  // Set where a wait must really have happened; 0 where the answer may come immediately.
  std::chrono::milliseconds at_least = 0ms;
};

// The case in hand, for handshake_body. It is set before each run, and so are its counterparts in
// the other table-driven tests.
HandshakeCase* g_handshake = nullptr;
std::chrono::steady_clock::duration g_elapsed;

asio::awaitable<void> handshake_body(Harness* h) {
  const auto start = std::chrono::steady_clock::now();
  auto v = co_await h->client->init();
  // Taken around init() alone, so building the Harness and driving the loop afterwards do not
  // count against the bounds.
  g_elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(v ? "version " + std::to_string(*v) : v.error().text(), g_handshake->want) << g_handshake->name;
}

TEST(SftpClient, Handshake) {
  const Bytes osc = hex("1b5d3133333b4107");
  // Well-formed but no VERSION, so it uses up one of the handshake's waits.
  const Bytes other = status(0, 0);
  const Bytes empty = hex("00000000");
  // The length of a 4 KiB packet, then one byte of it every 50 ms.
  std::vector<Timed> trickle{{0ms, hex("00001000")}};
  // The 50 ms gaps stay below init_wait (200 ms), so no single wait expires, and 40 of them last 2
  // s, past init_total (1 s). Only the total limit can stop this handshake; the 40 bytes come
  // nowhere near the 4096 announced.
  for (int i = 0; i < 40; ++i) trickle.push_back({50ms, Bytes{'x'}});
  // Waits of 200 ms, 1 s in all. The upper bounds only catch a handshake that waits when it
  // must not; a loaded machine stays well inside them.
  HandshakeCase cases[] = {
      {"at once", {{version()}}, "version 3", 150ms},
      {"version 6 with extensions", {{P().u8(2).u32(6).str("posix-rename@openssh.com").str("1").packet()}},
       "version 6", 150ms},
      {"escape sequences of the login shell first", {{osc, osc, version()}}, "version 3", 150ms},
      {"after a pause", {{}, {{300ms, version()}}}, "version 3", 900ms, 290ms},
      {"plain text first", {{P().raw("Last login: today\n"), version()}},
       SftpError(SftpErrorKind::OversizeLength).text(), 150ms},
      {"five other packets", {{other, other, empty, other, empty, version()}},
       "[PROTOCOL_ERROR] SFTP 初始化失败: 未收到有效的 VERSION 响应", 150ms},
      {"silence: five waits", {}, "[PROTOCOL_ERROR] SFTP 初始化失败: 未收到有效的 VERSION 响应", 3s, 950ms},
      {"end of data", {{}, {}, true}, "[CHANNEL_CLOSED] SFTP 通道 EOF", 150ms},
      {"a trickle never completing a packet hits the total limit", {{}, trickle},
       "[TIMEOUT] SFTP 初始化超时 (1秒)", 1900ms, 950ms},
  };
  ClientLimits limits = fast_limits();
  // With five attempts of 200 ms, silence takes 1 s, hence the lower bound of 950 ms. A VERSION
  // after 300 ms falls into the second wait and must still be accepted.
  limits.init_wait = 200ms;
  // The time-out message quotes this value, so the expected text of the trickle case has to change
  // with it.
  limits.init_total = 1s;
  for (auto& c : cases) {
    g_handshake = &c;
    Action answer = c.answer;
    Harness h([answer](const Request& r) { return r.type == packet::kInit ? answer : Action{}; }, limits);
    h.run(handshake_body);
    EXPECT_LE(g_elapsed, c.at_most) << c.name;
    EXPECT_GE(g_elapsed, c.at_least) << c.name;
    ASSERT_FALSE(h.seen.empty()) << c.name;
    // Type 1 and version 3 with nothing after them, so the client asked for no extensions.
    EXPECT_EQ(hex("01 00000003"), h.seen[0].payload) << c.name;
  }
}

// ---------------------------------------------------------------------------------------
// Matching replies to requests.

Action init_or(const Request& r, const std::function<Action(const Request&)>& f) {
  // Answers the handshake and passes everything else on, so the counters and lists in the inner
  // handlers never include the INIT. The first request they see has id 1.
  if (r.type == packet::kInit) return {{version()}};
  return f(r);
}

asio::awaitable<void> out_of_order_body(Harness* h) {
  CO_ASSERT_TRUE(co_await h->client->init());
  const Bytes hd = {'h'};
  // Which offset each id asked for. Replies come back in another order, so the id is the only link
  // between a reply and its read.
  std::map<RequestId, std::uint64_t> offsets;
  for (std::uint64_t off = 0; off < 4; ++off) {
    auto id = h->client->queue_read(hd, off * 100, 100);
    CO_ASSERT_TRUE(id);
    offsets[*id] = off * 100;
  }
  CO_ASSERT_TRUE(co_await h->client->flush());
  std::map<std::uint64_t, std::string> got;
  for (int i = 0; i < 4; ++i) {
    auto a = co_await h->client->wait_any(1s);
    CO_ASSERT_TRUE(a);
    CO_ASSERT_TRUE(a->reply);
    // A DATA reply is checked against the length its own request asked for, which wait_any()
    // returns along with it.
    auto d = expect_data(std::move(*a->reply), a->requested);
    // Both levels matter: d is false on an error, *d is empty at the end of the file.
    CO_ASSERT_TRUE(d && *d);
    got[offsets[a->id]] = vaska::sftp::testing::as_text((*d)->data());
  }
  // Every reply reached the request it answers, short ones included.
  EXPECT_EQ(got, (std::map<std::uint64_t, std::string>{{0, "at 0"}, {100, "at 100, short"}, {200, "at 200"},
                                                       {300, "at 300, short"}}));
  EXPECT_EQ(h->client->outstanding(), 0u);
}

TEST(SftpClient, PipelinedRepliesInAnyOrderReachTheirRequests) {
  std::vector<Request> reads;
  Harness h([&reads](const Request& r) {
    return init_or(r, [&reads](const Request& q) {
      reads.push_back(q);
      // The earlier reads get no answer, so all four are outstanding when the first reply is sent.
      if (reads.size() < 4) return Action{};
      // All four in, answered in reverse order, two of them short.
      Action a;
      for (auto it = reads.rbegin(); it != reads.rend(); ++it) {
        // Starts behind the type byte and the id, then passes over the handle to reach the offset.
        vaska::sftp::PayloadReader pr(it->payload, 5);
        (void)pr.string();
        const auto off = *pr.u64();
        // Offsets 100 and 300 leave 100 when divided by 200 and get the longer text; 0 and 200
        // leave nothing. Each text names its offset, so a reply given to the wrong read shows up
        // in the map.
        a.send.push_back(data(it->id, "at " + std::to_string(off) + (off % 200 ? ", short" : "")));
      }
      return a;
    });
  });
  h.run(out_of_order_body);
}

asio::awaitable<void> late_body(Harness* h) {
  CO_ASSERT_TRUE(co_await h->client->init());
  // This request has id 1. Each request below takes the next id, and the handler of the test
  // chooses its answer by that number, so adding or moving a request here shifts all later cases.
  EXPECT_EQ(text_of(co_await h->client->stat("/first")), "[TIMEOUT] 读取 SFTP 响应超时");
  EXPECT_EQ(h->client->late(), 1u);
  // The first one's late reply arrives just before the second's: it is not taken for it.
  EXPECT_EQ(text_of(co_await h->client->stat("/second")), "size 2");
  EXPECT_EQ(h->client->late(), 0u);
  // A foreign error status, then the reply: the request succeeds.
  EXPECT_EQ(text_of(co_await h->client->stat("/third")), "size 3");
  // A reply with a wrong id only: the request times out instead of taking it.
  EXPECT_EQ(text_of(co_await h->client->stat("/fourth")), "[TIMEOUT] 读取 SFTP 响应超时");
  // A reply sent twice: the copy is dropped and does not answer the next request.
  auto removed = co_await h->client->remove("/fifth");
  EXPECT_TRUE(removed);
  EXPECT_EQ(text_of(co_await h->client->stat("/sixth")), "size 6");
  EXPECT_FALSE(h->client->retired());
  EXPECT_EQ(h->client->dropped_replies(), 4u);  // late, foreign, wrong id, duplicate
}

TEST(SftpClient, LateForeignWrongIdAndDuplicateRepliesFailNoOtherRequest) {
  std::uint32_t first = 0;
  Harness h([&first](const Request& r) {
    return init_or(r, [&first](const Request& q) -> Action {
      switch (q.id) {
        case 1: first = q.id; return {};
        case 2: return {{attrs_size(first, 1), attrs_size(q.id, 2)}};
        case 3: return {{status(q.id + 100, 4, "boom"), attrs_size(q.id, 3)}};
        // Id 5 belongs to no request yet. The remove that follows will take it and must not be
        // answered by this packet.
        case 4: return {{attrs_size(q.id + 1, 4)}};
        case 5: return {{status(q.id, 0), status(q.id, 0)}};
        default: return {{attrs_size(q.id, 6)}};
      }
    });
  });
  h.run(late_body);
}

asio::awaitable<void> too_many_late_body(Harness* h) {
  CO_ASSERT_TRUE(co_await h->client->init());
  const Bytes hd = {'h'};
  for (int i = 0; i < 256; ++i) CO_ASSERT_TRUE(h->client->queue_read(hd, 0, 10));
  CO_ASSERT_TRUE(co_await h->client->flush());
  // All 256 were flushed, so their replies are due and count as late. That is exactly max_late;
  // the limit is passed only by the 257th, given up below.
  h->client->abandon_all();
  EXPECT_FALSE(h->client->retired());  // 256 unanswered are tolerated
  auto one_more = h->client->queue_read(hd, 0, 10);
  CO_ASSERT_TRUE(one_more);
  CO_ASSERT_TRUE(co_await h->client->flush());
  h->client->abandon(*one_more);
  EXPECT_TRUE(h->client->retired());
  auto next = co_await h->client->stat("/x");
  CO_ASSERT_TRUE(!next);
  EXPECT_EQ(next.error().text(), "[CHANNEL_CLOSED] SFTP 通道上超时未答的请求过多，需要重新打开通道");
  // A request refused by a retired client reports that it never went out, which tells the caller
  // that the server cannot have acted on it.
  EXPECT_FALSE(next.error().sent);
}

TEST(SftpClient, PastTheLateLimitTheClientRetires) {
  Harness h([](const Request& r) { return init_or(r, [](const Request&) { return Action{}; }); });
  h.run(too_many_late_body);
  for (const auto& r : h.seen) EXPECT_NE(r.type, packet::kStat);  // the STAT was never sent
}

// ---------------------------------------------------------------------------------------
// What retires the client, and what does not.

struct RetireCase {
  // One answer to a STAT, and what it must do to that request, to the client, and to an LSTAT made
  // afterwards.
  const char* name;
  std::function<Action(const Request&)> answer;  // to the STAT
  std::string first;   // the STAT's result
  bool retired;
  std::string second;  // the next request's result
};
RetireCase* g_retire = nullptr;

asio::awaitable<void> retire_body(Harness* h) {
  CO_ASSERT_TRUE(co_await h->client->init());
  EXPECT_EQ(text_of(co_await h->client->stat("/a")), g_retire->first) << g_retire->name;
  EXPECT_EQ(h->client->retired(), g_retire->retired) << g_retire->name;
  // An LSTAT rather than another STAT, because the handler tells the two apart by type: the STAT
  // gets the case's answer, the LSTAT a proper one of size 9.
  auto second = co_await h->client->lstat("/b");
  EXPECT_EQ(text_of(second), g_retire->second) << g_retire->name;
  if (g_retire->retired && !second) {
    EXPECT_FALSE(second.error().sent) << g_retire->name;
  }
}

TEST(SftpClient, StreamFailuresRetireTheClientAndReplyFailuresDoNot) {
  const std::string osc_text = SftpError(SftpErrorKind::OversizeLength).text();
  const Bytes whole = attrs_size(2, 1);
  // Four bytes of length, the type and two of the four id bytes: the client can tell that a packet
  // has begun, but never gets the whole of it.
  const Bytes half(whole.begin(), whole.begin() + 7);
  // The first two cases damage the stream itself, so no later packet can be found in it and the
  // LSTAT must fail with the same error. In the others the packet boundaries hold; whatever is
  // wrong inside a packet must leave the client usable, and the LSTAT gets its size 9.
  RetireCase cases[] = {
      {"oversize length", [](const Request&) { return Action{{hex("7fffffff 65")}}; }, osc_text, true, osc_text},
      {"end of data half-way through a packet",
       [half](const Request&) { return Action{{half}, {}, true}; }, "[CHANNEL_CLOSED] SFTP 通道 EOF", true,
       "[CHANNEL_CLOSED] SFTP 通道 EOF"},
      {"malformed attributes fail only their request",
       [](const Request& q) { return Action{{P().u8(105).u32(q.id).u32(1).raw("abc").packet()}}; },
       "[PROTOCOL_ERROR] 解析 u64 越界", false, "size 9"},
      {"a reply of the wrong type fails only its request",
       [](const Request& q) { return Action{{handle(q.id, "h")}}; },
       "[PROTOCOL_ERROR] SFTP 响应类型不匹配(期望 ATTRS/STATUS): 102", false, "size 9"},
      {"an error status", [](const Request& q) { return Action{{status(q.id, 2, "No such file")}}; },
       "[REMOTE_ERROR] 远端返回错误(2): No such file", false, "size 9"},
      {"an empty packet and one without an id are dropped",
       [](const Request& q) { return Action{{hex("00000000"), hex("00000002 6501"), attrs_size(q.id, 7)}}; },
       "size 7", false, "size 9"},
  };
  for (auto& c : cases) {
    g_retire = &c;
    auto answer = c.answer;
    Harness h([answer](const Request& r) {
      return init_or(r, [answer](const Request& q) {
        return q.type == packet::kStat ? answer(q) : Action{{attrs_size(q.id, 9)}};
      });
    });
    h.run(retire_body);
  }
}

// No handshake here, since this server reads nothing and would not answer an INIT.
asio::awaitable<void> send_timeout_body(Harness* h) {
  const Bytes hd = {'h'};
  // Far more than the 4096 byte window of the pipe, so the write cannot complete.
  const Bytes big(200'000, 'x');
  auto w = co_await h->client->write(hd, 0, big);
  CO_ASSERT_TRUE(!w);
  EXPECT_EQ(w.error().text(), "[TIMEOUT] SFTP 发送数据超时，服务器无响应");
  EXPECT_TRUE(h->client->retired());
}

TEST(SftpClient, AWriteTheServerNeverTakesRetiresTheClient) {
  // Noticed by the wait for the reply, and by a flush with too much already unwritten.
  for (std::size_t unsent : {std::size_t{1} << 20, std::size_t{1000}}) {
    ClientLimits limits = fast_limits();
    limits.max_unsent_bytes = unsent;
    Harness h([](const Request&) { return Action{}; }, limits, 4096, /*reads=*/false);
    h.run(send_timeout_body);
  }
}

asio::awaitable<void> held_bound_body(Harness* h) {
  CO_ASSERT_TRUE(co_await h->client->init());
  const Bytes hd = {'h'};
  auto a = h->client->queue_read(hd, 0, 100);
  auto b = h->client->queue_read(hd, 100, 100);
  CO_ASSERT_TRUE(a && b);
  // Nothing was flushed before, so this wait sends both reads. The reply that comes belongs to the
  // other one and would have to be held.
  auto r = co_await h->client->wait(*a, 1s);
  CO_ASSERT_TRUE(!r);
  EXPECT_EQ(r.error().kind, SftpErrorKind::HeldTooLarge);
  EXPECT_TRUE(h->client->retired());
}

TEST(SftpClient, RepliesHeldForOtherRequestsAreBounded) {
  ClientLimits limits = fast_limits();
  // The reply carries 5000 bytes of data, well over this bound, although its read asked for 100.
  limits.max_held_bytes = 1000;
  // The second READ is answered first, with far more than it asked for.
  std::vector<Request> reads;
  Harness h(
      [&reads](const Request& r) {
        return init_or(r, [&reads](const Request& q) {
          reads.push_back(q);
          return reads.size() == 2 ? Action{{data(reads[1].id, std::string(5000, 'z'))}} : Action{};
        });
      },
      limits);
  h.run(held_bound_body);
}

// ---------------------------------------------------------------------------------------
// Listings.

Bytes name_packet(std::uint32_t id, const std::vector<std::string>& names) {
  // A NAME reply: the count, then for each entry its name, a long listing line and attributes.
  // Flag 0x04 announces permissions only, and 0x81A4 is a regular file with mode 0644, matching
  // the text of the long line.
  P p;
  p.u8(104).u32(id).u32(static_cast<std::uint32_t>(names.size()));
  for (const auto& n : names) p.str(n).str("-rw-r--r-- 1 u g 1 Jan 1 00:00 " + n).u32(0x04).u32(0x81A4);
  return p.packet();
}

struct ListingCase {
  const char* name;
  // Gets the number of READDIRs so far, this one included, so the first call sees 1.
  std::function<Action(const Request&, int readdirs)> readdir;
  std::string want;  // entry names joined by "|", or the error text
  // Compared only when the listing succeeds.
  std::size_t rejected = 0;
};
ListingCase* g_listing = nullptr;

asio::awaitable<void> listing_body(Harness* h) {
  CO_ASSERT_TRUE(co_await h->client->init());
  auto l = co_await h->client->list_dir("/d");
  std::string got;
  if (l) {
    for (const auto& e : l->entries) got += (got.empty() ? "" : "|") + e.name;
    EXPECT_EQ(l->rejected, g_listing->rejected) << g_listing->name;
  } else {
    got = l.error().text();
  }
  EXPECT_EQ(got, g_listing->want) << g_listing->name;
}

TEST(SftpClient, Listings) {
  // The length is given because the literal contains a zero byte; without it the string would end
  // after "n".
  const std::string nul("n\0ul", 4);
  // In the first case "../x", "a/b", the empty name and the one with a zero byte make the four
  // rejected; "." and ".." are left out without being counted, and a tab is allowed. With a limit
  // of 10, batches of three pass it at the fourth (12). Batches without entries must come to an
  // end too, with the same error.
  ListingCase cases[] = {
      {"unsafe names are dropped, the rest kept in the server's order",
       [nul](const Request& q, int n) {
         if (n == 1) return Action{{name_packet(q.id, {".", "b", "..", "../x", "a/b"})}};
         if (n == 2) return Action{{name_packet(q.id, {"", nul, "tab\there", "c"})}};
         return Action{{status(q.id, 1)}};
       },
       "b|tab\there|c", 4},
      {"a count the packet cannot hold",
       [](const Request& q, int) {
         return Action{{P().u8(104).u32(q.id).u32(0xFFFFFFFF).str("a").str("l").u32(0).packet()}};
       },
       "[PROTOCOL_ERROR] 解析 u32 越界"},
      {"a listing that never ends",
       [](const Request& q, int) { return Action{{name_packet(q.id, {"x", "y", "z"})}}; },
       "[PROTOCOL_ERROR] SFTP 目录条目过多（超过 10 条），已停止读取"},
      {"empty batches that never end", [](const Request& q, int) { return Action{{name_packet(q.id, {})}}; },
       "[PROTOCOL_ERROR] SFTP 目录条目过多（超过 10 条），已停止读取"},
      {"a failing read of the folder", [](const Request& q, int) { return Action{{status(q.id, 3, "denied")}}; },
       "[REMOTE_ERROR] 远端返回错误(3): denied"},
  };
  ClientLimits limits = fast_limits();
  limits.max_listing_entries = 10;
  for (auto& c : cases) {
    g_listing = &c;
    // Starts again at 0 for each case, and is declared before the Harness because the handler
    // refers to it.
    int readdirs = 0;
    auto answer = c.readdir;
    Harness h(
        [&readdirs, answer](const Request& r) {
          return init_or(r, [&readdirs, answer](const Request& q) -> Action {
            if (q.type == packet::kOpendir) return {{handle(q.id, "dh")}};
            if (q.type == packet::kReaddir) return answer(q, ++readdirs);
            if (q.type == packet::kClose) return {{status(q.id, 0)}};
            return {};
          });
        },
        limits);
    h.run(listing_body);
    // The handle is closed whatever happened.
    ASSERT_GE(h.seen.size(), 3u) << c.name;
    // Holds for the failed listings too: whatever READDIR returned, the handle must not stay open
    // on the server.
    EXPECT_EQ(h.seen.back().type, packet::kClose) << c.name;
  }
}

asio::awaitable<void> ids_body(Harness* h) {
  CO_ASSERT_TRUE(co_await h->client->init());
  // The largest id, so the next request wraps to 0, and 1 is next after the two STATs.
  h->client->set_next_id(0xFFFFFFFF);
  EXPECT_EQ(text_of(co_await h->client->stat("/a")), "size 1");
  EXPECT_EQ(text_of(co_await h->client->stat("/b")), "size 1");
  EXPECT_EQ(h->client->next_id(), 1u);
  // A path that cannot be encoded sends nothing.
  auto bad = co_await h->client->remove("f\xEF\xBF\xBD");
  CO_ASSERT_TRUE(!bad);
  EXPECT_FALSE(bad.error().sent);
}

TEST(SftpClient, RequestIdsWrapAndRefusedPathsSendNothing) {
  Harness h([](const Request& r) { return init_or(r, [](const Request& q) { return Action{{attrs_size(q.id, 1)}}; }); });
  h.run(ids_body);
  // The INIT and two STATs. The refused remove would have been a fourth packet.
  ASSERT_EQ(h.seen.size(), 3u);
  EXPECT_EQ(h.seen[1].id, 0xFFFFFFFFu);
  EXPECT_EQ(h.seen[2].id, 0u);
}


// ---------------------------------------------------------------------------------------
// Handing a client on to another owner.

struct ReuseCase {
  const char* name;
  std::function<Action(const Request&)> answer;  // to the STAT of /a
  // Time for the packets or the end of data that follow the answer to reach the client. reusable()
  // does not wait for the stream, so without this pause it could miss them.
  std::chrono::milliseconds settle;  // then this long for what follows it
  bool reusable;
};
ReuseCase* g_reuse = nullptr;

// Suspends only this coroutine, so the server and the client's own tasks go on meanwhile.
asio::awaitable<void> sleep_ms(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<void> reuse_body(Harness* h) {
  CO_ASSERT_TRUE(co_await h->client->init());
  (void)co_await h->client->stat("/a");
  co_await sleep_ms(g_reuse->settle);
  EXPECT_EQ(co_await h->client->reusable(), g_reuse->reusable) << g_reuse->name;
}

// Requests of the owner still due: queued, in flight, answered and held, given up.
asio::awaitable<void> reuse_in_flight_body(Harness* h) {
  CO_ASSERT_TRUE(co_await h->client->init());
  const Bytes hd = {'h'};
  auto first = h->client->queue_read(hd, 0, 10);
  CO_ASSERT_TRUE(first);
  EXPECT_FALSE(co_await h->client->reusable()) << "queued, not sent";
  CO_ASSERT_TRUE(co_await h->client->flush());
  EXPECT_FALSE(co_await h->client->reusable()) << "in flight";
  auto second = h->client->queue_read(hd, 10, 10);
  CO_ASSERT_TRUE(second);
  CO_ASSERT_TRUE(co_await h->client->flush());
  CO_ASSERT_TRUE(co_await h->client->wait(*second, 1s));  // the first one's reply is held meanwhile
  EXPECT_FALSE(co_await h->client->reusable()) << "a reply held for a request not yet waited for";
  CO_ASSERT_TRUE(co_await h->client->wait(*first, 1s));
  EXPECT_TRUE(co_await h->client->reusable()) << "everything answered";
  // The handler answers only when exactly two reads are in. This is the third, so its reply stays
  // due and giving it up leaves the client not reusable.
  auto third = h->client->queue_read(hd, 20, 10);
  CO_ASSERT_TRUE(third);
  CO_ASSERT_TRUE(co_await h->client->flush());
  h->client->abandon(*third);
  EXPECT_FALSE(co_await h->client->reusable()) << "a request given up, its reply still to come";
}

// A CLOSE nobody waits for: the client can be handed on at once, and its reply (here a
// failure, after a while) is dropped without disturbing the next owner's request.
asio::awaitable<void> forgotten_close_body(Harness* h) {
  CO_ASSERT_TRUE(co_await h->client->init());
  const Bytes hd = {'h'};
  auto close = h->client->queue_close(hd);
  CO_ASSERT_TRUE(close);
  CO_ASSERT_TRUE(co_await h->client->flush());
  h->client->forget(*close);
  EXPECT_TRUE(co_await h->client->reusable()) << "its reply still to come";
  // Sent while the reply to the CLOSE may still be due, so the failure must not be taken for the
  // result of this request.
  auto st = co_await h->client->stat("/a");
  CO_ASSERT_TRUE(st);
  EXPECT_EQ(st->size, std::optional<std::uint64_t>(7));
  EXPECT_TRUE(co_await h->client->reusable()) << "its reply came and went";
  EXPECT_EQ(h->client->dropped_replies(), 0u);
}

TEST(SftpClient, ReusableOnlyWithNothingDueAndNothingUnread) {
  ReuseCase cases[] = {
      {"answered, nothing else", [](const Request& q) { return Action{{attrs_size(q.id, 1)}}; }, 50ms, true},
      {"a stray reply after the answer",
       [](const Request& q) { return Action{{attrs_size(q.id, 1), status(q.id + 77, 4, "stray")}}; }, 50ms, false},
      {"the server ended after the answer", [](const Request& q) { return Action{{attrs_size(q.id, 1)}, {}, true}; },
       50ms, false},
      {"the answer never came", [](const Request&) { return Action{}; }, 0ms, false},
  };
  for (auto& c : cases) {
    g_reuse = &c;
    auto answer = c.answer;
    // A new Harness for each case, since a client left retired or with a reply still due would
    // spoil the next one.
    Harness h([answer](const Request& r) { return init_or(r, answer); });
    h.run(reuse_body);
  }
  // Reads answered in reverse order, once both are in.
  std::vector<Request> reads;
  Harness h([&reads](const Request& r) {
    return init_or(r, [&reads](const Request& q) {
      reads.push_back(q);
      if (reads.size() != 2) return Action{};
      return Action{{data(reads[1].id, "second"), data(reads[0].id, "first")}};
    });
  });
  h.run(reuse_in_flight_body);
  Harness forgetting([](const Request& r) {
    return init_or(r, [](const Request& q) {
      // Type 4 is CLOSE. Its failure is sent 30 ms later by a separate task, so the server can
      // answer the STAT before it.
      if (q.type == 4) return Action{{}, {{30ms, status(q.id, 4, "close failed")}}};
      return Action{{attrs_size(q.id, 7)}};
    });
  });
  forgetting.run(forgotten_close_body);
}

}  // namespace

namespace {

// STAT and OPEN sent ahead of a READ: the server answers them first, yet wait_any() hands
// over only the READ's reply; each of the others waits for wait() on its id. One given up
// meanwhile is not waited for, and wait_any() with only such requests due does not block.
asio::awaitable<void> ahead_body(Harness* h) {
  CO_ASSERT_TRUE(co_await h->client->init());
  auto stat = h->client->queue_stat("/next");
  auto open = h->client->queue_open("/next", open_flags::kRead);
  auto read = h->client->queue_read(Bytes{'h'}, 0, 100);
  CO_ASSERT_TRUE(stat && open && read);
  auto a = co_await h->client->wait_any(1s);
  CO_ASSERT_TRUE(a && a->reply);
  EXPECT_EQ(a->id, *read);
  // The STAT and the OPEN are still outstanding, but neither may be given to wait_any(), so it
  // reports an error instead of waiting out its second.
  auto none = co_await h->client->wait_any(1s);
  CO_ASSERT_TRUE(!none);
  EXPECT_EQ(none.error().kind, SftpErrorKind::UnknownRequest);
  // Taken in the opposite order to the one they were queued in: a held reply is found by its id.
  auto handle = co_await h->client->wait(*open, 1s);
  CO_ASSERT_TRUE(handle);
  EXPECT_EQ(expect_handle(std::move(*handle)), Bytes{'n'});
  auto attrs = co_await h->client->wait(*stat, 1s);
  CO_ASSERT_TRUE(attrs);
  EXPECT_EQ(expect_attrs(*attrs)->size, 7u);
  auto lstat = h->client->queue_lstat("/gone");
  CO_ASSERT_TRUE(lstat);
  CO_ASSERT_TRUE(co_await h->client->flush());
  h->client->abandon_all();  // leaves it: it is the next owner's
  CO_ASSERT_TRUE(h->client->outstanding() == 1);
  // Unlike abandon_all(), giving it up by its id works on a request sent ahead too. Afterwards the
  // id is unknown, so the wait below fails with UnknownRequest.
  h->client->abandon(*lstat);
  auto given_up = co_await h->client->wait(*lstat, 1s);
  CO_ASSERT_TRUE(!given_up);
  EXPECT_EQ(given_up.error().kind, SftpErrorKind::UnknownRequest);
  EXPECT_EQ(h->client->outstanding(), 0u);
}

TEST(SftpClient, RequestsSentAheadAreAnsweredOnlyToTheirOwnWait) {
  Harness h([](const Request& r) {
    return init_or(r, [](const Request& q) {
      if (q.type == packet::kStat) return Action{{attrs_size(q.id, 7)}};
      if (q.type == packet::kOpen) return Action{{handle(q.id, "n")}};
      if (q.type == packet::kRead) return Action{{data(q.id, "read")}};
      return Action{{status(q.id, 2, "no such file")}};
    });
  });
  h.run(ahead_body);
  // They went out in the order they were queued (the LSTAT given up may not have been read).
  auto types = h.types();
  // The minimum keeps resize() from filling a shorter list up with zeros; with fewer than four
  // types the comparison then shows just what arrived.
  types.resize(std::min<std::size_t>(types.size(), 4));
  EXPECT_EQ(types, (std::vector<std::uint8_t>{packet::kInit, packet::kStat, packet::kOpen, packet::kRead}));
}

}  // namespace
