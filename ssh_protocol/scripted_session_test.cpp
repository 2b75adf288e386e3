// The client session against a scripted server over an in-memory pipe: the server decrypts
// everything the client sends, so the tests see exactly what was sealed when, and it plays
// what real servers do that the protocol forbids.

#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "ssh_protocol/client.hpp"
#include "ssh_protocol/connection.hpp"
#include "ssh_protocol/log.hpp"
#include "ssh_protocol/test_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <openssl/rand.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <algorithm>
#include <cstdlib>

using namespace vaska;
using namespace std::chrono_literals;
using vaska::testing::ClientPacket;
using vaska::testing::TestServer;
using Step = TestServer::Options::Step;

namespace {

class Trusting final : public Handler {
 public:
  explicit Trusting(std::shared_ptr<std::size_t> announced) : announced_(std::move(announced)) {}
  asio::awaitable<std::expected<bool, Error>> check_server_key(const PublicKey&) override { co_return true; }
  asio::awaitable<HandlerResult> openssh_ext_hostkeys_announced(std::vector<PublicKey> keys) override {
    *announced_ += keys.size();
    co_return HandlerResult{};
  }
  bool wants_data_callbacks() const override { return false; }

 private:
  std::shared_ptr<std::size_t> announced_;
};

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

struct Scripted {
  asio::io_context io;
  std::shared_ptr<Config> config = std::make_shared<Config>();
  std::unique_ptr<TestServer> server;
  std::unique_ptr<async::ByteStream> client_stream;
  std::optional<Handle> handle;
  std::optional<Error> connect_error;  // client_connect failed
  std::optional<Error> end;            // the session's result when it ended
  std::shared_ptr<std::size_t> announced_host_keys = std::make_shared<std::size_t>(0);
  bool server_done = false, client_done = false;
  // Free use of each test.
  std::uint64_t count = 0;
  std::string text;
  // The streaming tests: what the server sends (see stream_pattern).
  struct Stream {
    std::uint64_t total = 0;
    std::size_t packet = 32'768;
    std::uint64_t rekey_every = 0;
    bool reexchange_first = false;  // the server re-keys once before it starts
  } stream;

  explicit Scripted(TestServer::Options o = {}) {
    auto [a, b] = async::pipe_pair(1 << 20);
    client_stream = std::move(a);
    config->preferred.cipher = {o.cipher};
    config->preferred.mac = {o.mac};
    config->preferred.compression = {o.compression};
    server = std::make_unique<TestServer>(std::move(b), std::move(o));
  }
  TestServer& srv() { return *server; }
};

using Part = asio::awaitable<void> (*)(Scripted*);

// VASKA_TEST_LOG=trace|debug|... sends the library's log lines to standard error.
void log_when_asked() {
  static const bool once = [] {
    if (const char* level = std::getenv("VASKA_TEST_LOG")) {
      auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
      const auto lvl = spdlog::level::from_str(level);
      log::set_logger_factory([sink, lvl](std::string_view target) {
        auto l = std::make_shared<spdlog::logger>(std::string(target), sink);
        l->set_level(lvl);
        return l;
      });
    }
    return true;
  }();
  (void)once;
}

// Runs the server's and the client's parts on one io_context until both have ended.
void run(Scripted& s, Part server, Part client, std::chrono::seconds limit = 60s) {
  log_when_asked();
  asio::co_spawn(s.io, server(&s), [&s](std::exception_ptr e) {
    s.server_done = true;
    if (e) ADD_FAILURE() << "the server's part threw";
  });
  asio::co_spawn(s.io, client(&s), [&s](std::exception_ptr e) {
    s.client_done = true;
    if (e) ADD_FAILURE() << "the client's part threw";
  });
  s.io.run_for(limit);
  ASSERT_TRUE(s.server_done && s.client_done) << "timed out (server " << s.server_done << ", client " << s.client_done << ")";
}

// ---- the client's part -----------------------------------------------------------------

asio::awaitable<bool> connect(Scripted* s) {
  auto ex = co_await asio::this_coro::executor;
  auto h = co_await client_connect(ex, s->config, std::move(s->client_stream),
                                   std::make_unique<Trusting>(s->announced_host_keys));
  if (!h) {
    s->connect_error = h.error();
    co_return false;
  }
  s->handle.emplace(std::move(*h));
  co_return true;
}

asio::awaitable<bool> login(Scripted* s) {
  if (auto r_ = co_await connect(s); !r_) co_return false;
  auto ok = co_await s->handle->authenticate_password("user", "secret");
  co_return ok && *ok;
}

// Waits for the session's end and keeps its result.
asio::awaitable<void> join(Scripted* s) {
  auto r = co_await s->handle->join();
  if (!r) s->end = r.error();
  s->handle.reset();
}

asio::awaitable<void> disconnect(Scripted* s) {
  co_await s->handle->disconnect(DisconnectCode::ByApplication, "", "");
  co_await join(s);
}

// Runs `command` and collects the channel's data until it ends.
asio::awaitable<std::optional<Channel>> open_exec(Scripted* s) {
  auto ch = co_await s->handle->channel_open_session();
  if (!ch) co_return std::nullopt;
  co_await ch->exec(false, "stream");
  co_return std::move(*ch);
}

// ---- the server's part -----------------------------------------------------------------

void answer_global_request(TestServer& srv, const ClientPacket& p) {
  if (p.number != number_of(MessageNumber::GlobalRequest)) return;
  WireReader r(p.payload.span(), 1);
  (void)r.read_string();
  if (*r.read_bool()) {
    const std::uint8_t failure[] = {number_of(MessageNumber::RequestFailure)};
    srv.queue(failure);
  }
}

// Serves until the client goes: answers global requests and the client's re-exchanges.
asio::awaitable<void> serve_to_the_end(Scripted* s) {
  auto& srv = s->srv();
  while (auto p = co_await srv.next()) {
    if (p->number == number_of(MessageNumber::KexInit)) {
      if (auto r_ = co_await srv.key_exchange(false); !r_) break;
      continue;
    }
    answer_global_request(srv, *p);
    if (auto r_ = co_await srv.flush(); !r_) break;
  }
  co_await srv.close();
}

// (g++ 12 breaks a co_await on the right of && or || when the left decides: the steps of
// a server's part are written one after the other.)

// The server's usual start: the handshake and the login; false once the client has gone.
asio::awaitable<bool> server_start(Scripted* s) {
  const bool shook = co_await s->srv().handshake();
  if (!shook) co_return false;
  const bool in = co_await s->srv().accept_login();
  co_return in;
}

// ... then a session channel and its exec request: the client's channel number.
asio::awaitable<std::optional<std::uint32_t>> server_start_channel(Scripted* s) {
  if (auto r_ = co_await server_start(s); !r_) co_return std::nullopt;
  auto ch = co_await s->srv().accept_channel();
  if (!ch) co_return std::nullopt;
  if (auto r_ = co_await s->srv().next_of(MessageNumber::ChannelRequest); !r_) co_return std::nullopt;
  co_return ch;
}

asio::awaitable<void> server_login_and_serve(Scripted* s) {
  if (auto r_ = co_await server_start(s); r_) co_await serve_to_the_end(s);
  else co_await s->srv().close();
}

std::vector<std::uint8_t> pattern(std::uint64_t offset, std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((offset + i) % 251);
  return v;
}

// Sends `total` bytes of the pattern on `channel` within the client's window, in packets
// of `packet` bytes, answering what the client sends meanwhile (its re-exchanges too).
// Every `rekey_every` bytes (0: never) the server starts a re-exchange of its own and goes
// on sending data and empty IGNOREs between its KEXINIT and its NEWKEYS.
asio::awaitable<bool> stream_pattern(TestServer& srv, std::uint32_t channel, std::uint64_t total, std::size_t packet,
                                     std::uint64_t rekey_every) {
  std::uint64_t sent = 0;
  std::uint64_t next_rekey = rekey_every ? rekey_every : ~std::uint64_t{0};
  auto send_some = [&](TestServer& t, int packets) {
    for (int i = 0; i < packets && sent < total && t.client_window() >= packet; ++i) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(packet, total - sent));
      t.queue(TestServer::channel_data(channel, pattern(sent, n)).span());
      t.queue(TestServer::ignore().span());
      t.take_client_window(n);
      sent += n;
    }
  };
  while (sent < total) {
    // What the client sent meanwhile: window adjusts (counted by the server) and its own
    // re-exchanges.
    while (auto p = srv.try_next()) {
      if (p->number == number_of(MessageNumber::KexInit)) {
        if (auto r_ = co_await srv.key_exchange(false); !r_) co_return false;
      }
      answer_global_request(srv, *p);
    }
    if (srv.client_window() < packet) {
      if (auto r_ = co_await srv.flush(); !r_) co_return false;
      auto p = co_await srv.next();
      if (!p) co_return false;
      if (p->number == number_of(MessageNumber::KexInit)) {
        if (auto r_ = co_await srv.key_exchange(false); !r_) co_return false;
      }
      continue;
    }
    send_some(srv, 8);
    if (sent >= next_rekey && sent < total) {
      next_rekey += rekey_every;
      const std::function<void(TestServer&)> between = [&](TestServer& t) { send_some(t, 4); };
      if (auto r_ = co_await srv.key_exchange(true, &between); !r_) co_return false;
    }
    if (auto r_ = co_await srv.flush(); !r_) co_return false;
  }
  co_return co_await srv.flush();
}

// After the data: exit status 0, EOF and CLOSE.
asio::awaitable<bool> end_channel(TestServer& srv, std::uint32_t channel) {
  SecureBuffer status;
  put_message(status, MessageNumber::ChannelRequest);
  put_u32(status, channel);
  put_string(status, std::string_view("exit-status"));
  put_bool(status, false);
  put_u32(status, 0);
  srv.queue(status.span());
  srv.queue(TestServer::channel_message(MessageNumber::ChannelEof, channel).span());
  srv.queue(TestServer::channel_message(MessageNumber::ChannelClose, channel).span());
  co_return co_await srv.flush();
}

// Reads the pattern from the channel until it ends: the byte count when every byte was
// right, or nothing.
asio::awaitable<std::optional<std::uint64_t>> read_pattern(Channel& ch) {
  std::uint64_t got = 0;
  bool intact = true;
  while (auto m = co_await ch.wait()) {
    if (auto* d = std::get_if<msg::Data>(&*m)) {
      const auto want = pattern(got, d->data.size());
      intact = intact && std::equal(want.begin(), want.end(), d->data.data());
      got += d->data.size();
    }
  }
  if (!intact) co_return std::nullopt;
  co_return got;
}

// The server's part of the streaming tests: a channel, `stream` as configured, its end.
asio::awaitable<void> server_streams(Scripted* s) {
  auto& st = s->stream;
  auto ch = co_await server_start_channel(s);
  bool ready = ch.has_value();
  if (ready && st.reexchange_first) ready = co_await s->srv().key_exchange(true);
  if (ready) {
    if (auto r_ = co_await stream_pattern(s->srv(), *ch, st.total, st.packet, st.rekey_every); r_)
      (void)co_await end_channel(s->srv(), *ch);
  }
  co_await serve_to_the_end(s);
}

// The client's part: `count` is the pattern's bytes received ("corrupted" in `text` when
// a byte was wrong).
asio::awaitable<void> client_reads_pattern(Scripted* s) {
  if (auto r_ = co_await login(s); !r_) co_return;
  auto ch = co_await open_exec(s);
  if (!ch) co_return;
  auto got = co_await read_pattern(*ch);
  s->count = got.value_or(0);
  if (!got) s->text = "corrupted";
  co_await disconnect(s);
}

}  // namespace

// ---- keep-alives during a re-exchange ---------------------------------------------------

// The server delays its answer to the client's KEXINIT far longer than the keep-alive
// interval: nothing but key-exchange messages may be sealed until the client's NEWKEYS,
// and what follows it must open under the new keys.
TEST(ScriptedSession, NothingButKeyExchangeIsSealedWhileTheServerDelaysItsAnswer) {
  Scripted s;
  s.config->keepalive_interval = 40ms;
  s.config->keepalive_max = 0;
  s.config->limits.rekey_after_time = 150ms;
  run(
      s,
      [](Scripted* s) -> asio::awaitable<void> {
        auto& srv = s->srv();
        if (auto r_ = co_await server_start(s); r_) {
          bool delayed = false;
          while (auto p = co_await srv.next()) {
            if (p->number == number_of(MessageNumber::KexInit)) {
              if (!delayed) co_await sleep_for(400ms);
              delayed = true;
              if (auto r_ = co_await srv.key_exchange(false); !r_) break;
              continue;
            }
            answer_global_request(srv, *p);
            if (auto r_ = co_await srv.flush(); !r_) break;
          }
        }
        co_await srv.close();
      },
      [](Scripted* s) -> asio::awaitable<void> {
        if (auto r_ = co_await login(s); r_) {
          co_await sleep_for(1200ms);
          co_await disconnect(s);
        }
      });
  EXPECT_FALSE(s.connect_error) << s.connect_error->text();
  EXPECT_EQ(s.srv().broken(), "");
  EXPECT_GE(s.srv().exchanges(), 2u);
  std::size_t keepalives_after_rekey = 0, inside = 0;
  std::size_t newkeys = 0;
  for (const auto& p : s.srv().received()) {
    if (p.inside_client_kex) {
      ++inside;
      EXPECT_TRUE(is_kex_method_message(p.number)) << "sealed during the client's key exchange: " << message_name(p.number);
    }
    if (p.number == number_of(MessageNumber::NewKeys)) ++newkeys;
    if (newkeys >= 2 && p.number == number_of(MessageNumber::GlobalRequest)) ++keepalives_after_rekey;
  }
  EXPECT_GE(inside, 1u);
  EXPECT_GE(keepalives_after_rekey, 1u) << "keep-alives did not resume under the new keys";
}

// ---- a server that re-keys while it streams --------------------------------------------

// Some servers start their own re-exchange every so many bytes and keep sending
// CHANNEL_DATA and empty IGNOREs until their NEWKEYS. The stream arrives complete.
TEST(ScriptedSession, ServerReexchangesWhileStreamingLoseNothing) {
  Scripted s;
  s.stream = {64u << 20, 32'768, 1u << 20, false};
  run(s, server_streams, client_reads_pattern, 120s);
  EXPECT_FALSE(s.connect_error);
  EXPECT_EQ(s.text, "");
  EXPECT_EQ(s.count, 64u << 20);
  EXPECT_GE(s.srv().exchanges(), 64u);
  EXPECT_EQ(s.end->kind, ErrorKind::Disconnect) << s.end->text();
  // What the client answered meanwhile (window adjusts for the data that came during the
  // server's exchanges) waited for its NEWKEYS and went out under the new keys.
  std::size_t adjusts = 0;
  for (const auto& p : s.srv().received()) {
    EXPECT_TRUE(!p.inside_client_kex || is_kex_method_message(p.number)) << message_name(p.number);
    if (p.number == number_of(MessageNumber::ChannelWindowAdjust)) ++adjusts;
  }
  EXPECT_GE(adjusts, 16u);
}

// ---- the first exchange under strict key exchange -------------------------------------

TEST(ScriptedSession, StrictKeyExchangeOrderAndSequenceNumbers) {
  struct Case {
    const char* what;
    bool strict;
    Step step;
    const char* error;          // nullptr: the login succeeds
    std::uint32_t first_after;  // the client's first sequence number after its NEWKEYS
  } cases[] = {
      {"IGNORE between the reply and NEWKEYS", true, Step::AfterReply,
       "Violation detected during strict key exchange, message 2 at seq no 2", 0},
      {"IGNORE before the KEXINIT", true, Step::BeforeKexinit,
       "Violation detected during strict key exchange, message 20 at seq no 1", 0},
      {"IGNORE between the KEXINIT and the reply", true, Step::AfterKexinit, nullptr, 0},
      {"no strict mode: IGNOREs anywhere", false, Step::AfterReply, nullptr, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestServer::Options o;
    o.strict = c.strict;
    const Step step = c.step;
    bool injected = false;
    o.hook = [step, &injected](TestServer& t, Step now) {
      if (now != step || injected) return;
      injected = true;
      t.queue(TestServer::ignore().span());
    };
    Scripted s(o);
    if (!c.strict) s.config->preferred.kex = {"curve25519-sha256", "ext-info-c"};
    run(s, server_login_and_serve, [](Scripted* s) -> asio::awaitable<void> {
      if (auto r_ = co_await login(s); r_) co_await disconnect(s);
    });
    if (c.error) {
      ASSERT_TRUE(s.connect_error.has_value());
      EXPECT_EQ(s.connect_error->text(), c.error);
      continue;
    }
    ASSERT_FALSE(s.connect_error) << s.connect_error->text();
    EXPECT_EQ(s.srv().strict(), c.strict);
    const auto& got = s.srv().received();
    auto newkeys = std::find_if(got.begin(), got.end(),
                                [](const ClientPacket& p) { return p.number == number_of(MessageNumber::NewKeys); });
    ASSERT_NE(newkeys, got.end());
    ASSERT_NE(newkeys + 1, got.end());
    EXPECT_EQ((newkeys + 1)->sequence, c.first_after);
  }
}

TEST(ScriptedSession, AWrongGuessIsDroppedOnce) {
  TestServer::Options o;
  o.wrong_guess = true;
  Scripted s(o);
  run(s, server_login_and_serve, [](Scripted* s) -> asio::awaitable<void> {
    if (auto r_ = co_await login(s); r_) co_await disconnect(s);
  });
  EXPECT_FALSE(s.connect_error) << s.connect_error->text();
  EXPECT_EQ(s.end->kind, ErrorKind::Disconnect);
}

// ---- transport messages out of place in a re-exchange -----------------------------------

TEST(ScriptedSession, AKexinitInsideAReexchangeEndsTheConnection) {
  struct Case {
    const char* what;
    Step step;
    const char* error;
  } cases[] = {
      {"instead of the reply", Step::AfterKexinit, "Inconsistent state of the protocol"},
      {"instead of NEWKEYS", Step::AfterReply, "Key exchange failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestServer::Options o;
    const Step step = c.step;
    o.hook = [step](TestServer& t, Step now) {
      if (now != step || t.exchanges() == 0) return;
      t.write_kexinit();
      t.queue(t.server_kexinit().span());
    };
    Scripted s(o);
    run(
        s,
        [](Scripted* s) -> asio::awaitable<void> {
          if (auto r_ = co_await server_start(s); r_) (void)co_await s->srv().key_exchange(true);
          co_await serve_to_the_end(s);
        },
        [](Scripted* s) -> asio::awaitable<void> {
          if (auto r_ = co_await login(s); r_) co_await join(s);
        });
    ASSERT_TRUE(s.end.has_value());
    EXPECT_EQ(s.end->text(), c.error);
  }
}

// Strict mode is the first exchange's: markers in a later KEXINIT change nothing, and
// neither direction restarts its sequence numbers.
TEST(ScriptedSession, StrictMarkersInAReexchangeResetNoSequenceNumber) {
  TestServer::Options o;
  o.strict = false;
  o.strict_in_reexchange = true;
  Scripted s(o);
  s.config->preferred.kex = {"curve25519-sha256", "ext-info-c", "kex-strict-c-v00@openssh.com"};
  s.stream = {100'000, 10'000, 0, true};
  run(s, server_streams, client_reads_pattern);
  EXPECT_EQ(s.count, 100'000u);
  EXPECT_EQ(s.srv().broken(), "");
  EXPECT_FALSE(s.srv().strict());
  const auto& got = s.srv().received();
  std::size_t newkeys = 0;
  for (std::size_t i = 0; i + 1 < got.size(); ++i) {
    if (got[i].number != number_of(MessageNumber::NewKeys)) continue;
    if (++newkeys == 2) EXPECT_EQ(got[i + 1].sequence, got[i].sequence + 1);
  }
  EXPECT_EQ(newkeys, 2u);
}

// ---- re-keying on what is read ---------------------------------------------------------

// A server that never re-keys: the client starts the re-exchanges itself, on the bytes or
// on the packets it has read, so no incoming sequence number comes round under one key.
TEST(ScriptedSession, TheClientReKeysOnWhatItReads) {
  struct Case {
    const char* what;
    std::uint64_t bytes_read, packets;
  } cases[] = {{"bytes read", 256 * 1024, 1ull << 31}, {"packets either way", 1ull << 30, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scripted s;
    // A small window makes the server wait for the client, and so see its KEXINITs.
    s.config->window_size = 64 * 1024;
    s.config->limits.rekey_after_bytes_read = c.bytes_read;
    s.config->limits.rekey_after_packets = c.packets;
    s.stream = {1u << 20, 4'096, 0, false};
    run(s, server_streams, client_reads_pattern);
    EXPECT_EQ(s.count, 1u << 20);
    EXPECT_GE(s.srv().exchanges(), 3u);
  }
}

// ---- uploads ----------------------------------------------------------------------------

constexpr std::uint64_t kUploadBytes = 3u << 20;

// Takes the client's channel data, checks it against the pattern and gives the window back.
asio::awaitable<void> server_takes_upload(Scripted* s) {
  auto& srv = s->srv();
  auto ch = co_await server_start_channel(s);
  while (ch) {
    auto p = co_await srv.next();
    if (!p) break;
    if (p->number == number_of(MessageNumber::KexInit)) {
      if (auto r_ = co_await srv.key_exchange(false); !r_) break;
      continue;
    }
    if (p->number == number_of(MessageNumber::ChannelData)) {
      WireReader r(p->payload.span(), 5);
      auto d = r.read_string();
      if (!d) break;
      const auto want = pattern(s->count, d->size());
      if (s->text.empty() && !std::equal(want.begin(), want.end(), d->begin()))
        s->text = fmt::format("a wrong byte in the packet at {}", s->count);
      s->count += d->size();
      SecureBuffer adjust;
      put_message(adjust, MessageNumber::ChannelWindowAdjust);
      put_u32(adjust, *ch);
      put_u32(adjust, static_cast<std::uint32_t>(d->size()));
      if (auto r_ = co_await srv.send(adjust.span()); !r_) break;
    }
    if (p->number == number_of(MessageNumber::ChannelEof)) {
      (void)co_await end_channel(srv, *ch);
      break;
    }
  }
  co_await serve_to_the_end(s);
}

// Writes the pattern through one buffer, refilled with the next bytes as soon as a write
// completes.
asio::awaitable<void> client_uploads(Scripted* s) {
  if (auto r_ = co_await login(s); !r_) co_return;
  auto ch = co_await open_exec(s);
  if (!ch) co_return;
  ChannelTx tx = ch->make_writer();
  std::vector<std::uint8_t> buffer(100'000);
  for (std::uint64_t offset = 0; offset < kUploadBytes;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), kUploadBytes - offset));
    const auto next = pattern(offset, n);
    std::copy(next.begin(), next.end(), buffer.begin());
    auto w = co_await tx.write_some(std::span<const std::uint8_t>(buffer.data(), n));
    if (!w) {
      s->text = "a write failed: " + w.error().message();
      break;
    }
    offset += *w;
  }
  (void)co_await ch->eof();
  for (;;) {
    auto m = co_await ch->wait();
    if (!m) break;
  }
  co_await disconnect(s);
}

// The client writes from one reused buffer while it re-keys every 256 KiB it sends: every
// byte arrives once and in order, and nothing but key exchange is sealed inside its
// exchanges. A write that completed while the session still needed the buffer would show
// as the next bytes of the pattern in place of these.
TEST(ScriptedSession, AnUploadFromOneReusedBufferArrivesWholeAcrossReexchanges) {
  for (const char* cipher : {"chacha20-poly1305@openssh.com", "aes256-gcm@openssh.com", "aes128-ctr"}) {
    SCOPED_TRACE(cipher);
    TestServer::Options o;
    o.cipher = cipher;
    Scripted s(o);
    s.config->limits.rekey_after_bytes_written = 256 * 1024;
    run(s, server_takes_upload, client_uploads);
    EXPECT_FALSE(s.connect_error) << s.connect_error->text();
    EXPECT_EQ(s.srv().broken(), "");
    EXPECT_EQ(s.text, "");
    EXPECT_EQ(s.count, kUploadBytes);
    EXPECT_GE(s.srv().exchanges(), 8u);
    for (const auto& p : s.srv().received())
      EXPECT_TRUE(!p.inside_client_kex || is_kex_method_message(p.number)) << message_name(p.number);
  }
}

// ---- compression ------------------------------------------------------------------------

// Every packet after compression starts goes through it: the service request under "zlib"
// (which starts with the first protected packet), and the re-exchange's own messages under
// both kinds. The server's inflate would break on anything sealed around it.
TEST(ScriptedSession, EveryPacketAfterCompressionStartsIsCompressed) {
  for (const char* kind : {"zlib", "zlib@openssh.com"}) {
    SCOPED_TRACE(kind);
    TestServer::Options o;
    o.compression = kind;
    Scripted s(o);
    s.config->limits.rekey_after_bytes_written = 16 * 1024;
    run(
        s,
        [](Scripted* s) -> asio::awaitable<void> {
          auto& srv = s->srv();
          auto ch = co_await server_start_channel(s);
          while (ch) {
            auto p = co_await srv.next();
            if (!p) break;
            if (p->number == number_of(MessageNumber::KexInit)) {
              if (auto r_ = co_await srv.key_exchange(false); !r_) break;
            }
            if (p->number == number_of(MessageNumber::ChannelData)) s->count += p->payload.size() - 9;
            if (p->number == number_of(MessageNumber::ChannelEof)) {
              (void)co_await end_channel(srv, *ch);
              break;
            }
          }
          co_await serve_to_the_end(s);
        },
        [](Scripted* s) -> asio::awaitable<void> {
          if (auto r_ = co_await login(s); !r_) co_return;
          auto ch = co_await open_exec(s);
          if (!ch) co_return;
          // Incompressible: the re-key limit counts what is encrypted, after compression.
          std::vector<std::uint8_t> data(200'000);
          RAND_bytes(data.data(), static_cast<int>(data.size()));
          (void)co_await ch->data(data);
          (void)co_await ch->eof();
          for (;;) {
            auto m = co_await ch->wait();
            if (!m) break;
          }
          co_await disconnect(s);
        });
    EXPECT_FALSE(s.connect_error) << s.connect_error->text();
    EXPECT_EQ(s.srv().broken(), "");
    EXPECT_EQ(s.count, 200'000u);
    EXPECT_GE(s.srv().exchanges(), 2u);  // a re-exchange after compression started
    if (std::string_view(kind) == "zlib") {
      // The first packet under the new keys is the service request, deflated: a zlib header.
      const auto& got = s.srv().received();
      auto newkeys = std::find_if(got.begin(), got.end(),
                                  [](const ClientPacket& p) { return p.number == number_of(MessageNumber::NewKeys); });
      ASSERT_NE(newkeys + 1, got.end());
      const auto& first = *(newkeys + 1);
      EXPECT_EQ(first.number, number_of(MessageNumber::ServiceRequest));
      ASSERT_GE(first.wire_payload.size(), 2u);
      EXPECT_EQ(first.wire_payload[0], 0x78);
      EXPECT_EQ((first.wire_payload[0] * 256 + first.wire_payload[1]) % 31, 0);
    }
  }
}

// ---- answers nobody asked for ----------------------------------------------------------

// The first password request is answered three times; the second is accepted; then 20,000
// refusals of channels nobody opened, and a real channel.
asio::awaitable<void> surplus_answers_script(Scripted* s) {
  auto& srv = s->srv();
  if (auto r_ = co_await srv.handshake(); !r_) co_return;
  if (auto r_ = co_await srv.next_of(MessageNumber::ServiceRequest); !r_) co_return;
  SecureBuffer accept;
  put_message(accept, MessageNumber::ServiceAccept);
  put_string(accept, std::string_view("ssh-userauth"));
  srv.queue(accept.span());
  if (auto r_ = co_await srv.flush(); !r_) co_return;
  if (auto r_ = co_await srv.next_of(MessageNumber::UserauthRequest); !r_) co_return;
  for (int i = 0; i < 3; ++i) {
    SecureBuffer f;
    put_message(f, MessageNumber::UserauthFailure);
    put_string(f, std::string_view("password"));
    put_bool(f, false);
    srv.queue(f.span());
  }
  if (auto r_ = co_await srv.flush(); !r_) co_return;
  if (auto r_ = co_await srv.next_of(MessageNumber::UserauthRequest); !r_) co_return;
  if (auto r_ = co_await srv.send_userauth_success(); !r_) co_return;
  for (std::uint32_t i = 0; i < 20'000; ++i) {
    SecureBuffer f;
    put_message(f, MessageNumber::ChannelOpenFailure);
    put_u32(f, 1000 + i);
    put_u32(f, 2);
    put_string(f, std::string_view("connect failed"));
    put_string(f, std::string_view(""));
    srv.queue(f.span());
    if (i % 1000 == 999) {
      if (auto r_ = co_await srv.flush(); !r_) co_return;
    }
  }
  (void)co_await srv.accept_channel();
}

// Surplus USERAUTH_FAILUREs do not answer the next attempt, and CHANNEL_OPEN_FAILUREs for
// channels nobody opened leave nothing behind.
TEST(ScriptedSession, AnswersToNoRequestReachNobody) {
  Scripted s;
  run(
      s,
      [](Scripted* s) -> asio::awaitable<void> {
        co_await surplus_answers_script(s);
        co_await serve_to_the_end(s);
      },
      [](Scripted* s) -> asio::awaitable<void> {
        if (auto r_ = co_await connect(s); !r_) co_return;
        auto first = co_await s->handle->authenticate_password("user", "wrong");
        // The surplus answers arrive before the next attempt is written. (Once it is written,
        // an answer the server sent earlier cannot be told from the answer to it: the
        // protocol numbers nothing.)
        co_await sleep_for(100ms);
        auto second = co_await s->handle->authenticate_password("user", "right");
        s->text = fmt::format("{} {}", first && !*first ? "refused" : "?", second && *second ? "accepted" : "?");
        auto ch = co_await s->handle->channel_open_session();
        if (ch) s->count = s->handle->unread_answers() + 1;
        co_await disconnect(s);
      });
  EXPECT_EQ(s.text, "refused accepted");
  EXPECT_EQ(s.count, 1u) << "answers left unread on the handle: " << (s.count ? s.count - 1 : 0);
}

// ---- data after our CLOSE --------------------------------------------------------------

// A server that ignores our CLOSE and the window goes on sending: what waits unread stays
// bounded, and the connection ends with "Pending buffer limit reached".
TEST(ScriptedSession, DataAfterOurCloseStaysBounded) {
  Scripted s;
  run(
      s,
      [](Scripted* s) -> asio::awaitable<void> {
        auto& srv = s->srv();
        auto ch = co_await server_start_channel(s);
        if (ch) {
          srv.queue(TestServer::channel_data(*ch, pattern(0, 1000)).span());
          const bool sent = co_await srv.flush();
          std::optional<ClientPacket> close;
          if (sent) close = co_await srv.next_of(MessageNumber::ChannelClose);
          if (close) {
            for (int i = 0; i < 16 * 32; ++i) {  // 16 MiB, whatever the window says
              srv.queue(TestServer::channel_data(*ch, pattern(0, 32'768)).span());
              if (auto r_ = co_await srv.flush(); !r_) break;
              s->count += 32'768;
            }
          }
        }
        co_await serve_to_the_end(s);
      },
      [](Scripted* s) -> asio::awaitable<void> {
        if (auto r_ = co_await login(s); !r_) co_return;
        auto ch = co_await open_exec(s);
        if (!ch) co_return;
        (void)co_await ch->wait();  // the first data
        (void)co_await ch->close();
        // The handle is kept and not read: everything further waits for it.
        co_await join(s);
      });
  ASSERT_TRUE(s.end.has_value());
  EXPECT_EQ(s.end->text(), "Pending buffer limit reached");
  EXPECT_LT(s.count, 8u << 20);
}

// ---- the end of a connection we close ---------------------------------------------------

// A logout (a disconnect, or the program letting go of the handle) sends DISCONNECT; then
// the client reads on until the server closes, so a server still sending meets no closed
// stream, and ends by itself when a server never closes.
TEST(ScriptedSession, ALogoutSaysGoodbyeAndReadsUntilTheServerCloses) {
  struct Case {
    const char* what;
    bool drop_handle;    // the client lets go of its handle instead of disconnecting
    bool server_closes;  // after the goodbye the server sends more, then closes
  } cases[] = {
      {"disconnect; the server sends more, then closes", false, true},
      {"the handle dropped; the server sends more, then closes", true, true},
      {"disconnect; the server never closes", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scripted s;
    s.count = c.server_closes ? 1 : 0;
    s.text = c.drop_handle ? "drop" : "disconnect";
    run(
        s,
        [](Scripted* s) -> asio::awaitable<void> {
          auto& srv = s->srv();
          if (auto r_ = co_await server_start(s); !r_) co_return;
          auto bye = co_await srv.next_of(MessageNumber::Disconnect);
          s->text = bye ? "goodbye" : "no goodbye";
          if (!bye) co_return;
          if (s->count == 0) {
            // Keeps its side open until the client has ended on its own.
            while (!s->client_done) co_await sleep_for(5ms);
            co_await srv.close();
            co_return;
          }
          // What a server still has to say after the client's goodbye: it must arrive.
          for (int i = 0; i < 8; ++i) srv.queue(TestServer::ignore().span());
          s->text += co_await srv.flush() ? ", sent" : ", the client had closed its side";
          co_await srv.close();
        },
        [](Scripted* s) -> asio::awaitable<void> {
          const bool drop = s->text == "drop";
          if (auto r_ = co_await login(s); !r_) co_return;
          if (drop) s->handle.reset();
          else co_await disconnect(s);
        });
    // (run() fails the test when the client never ends.)
    EXPECT_EQ(s.text, c.server_closes ? "goodbye, sent" : "goodbye");
  }
}

// ---- the host keys a server announces ----------------------------------------------------

TEST(ScriptedSession, HostKeyAnnouncementsAreBounded) {
  struct Case {
    const char* what;
    std::size_t keys;
    bool cut;           // the last blob is cut off
    const char* error;  // nullptr: announced and the session goes on
  } cases[] = {
      {"two keys", 2, false, nullptr},
      {"a cut-off blob is a broken message, not the end of the list", 2, true, "Index out of bounds"},
      {"more keys than a server has", kMaxAnnouncedHostKeys + 1, false, "Inconsistent state of the protocol"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scripted s;
    s.count = c.keys;
    s.text = c.cut ? "cut" : "";
    run(
        s,
        [](Scripted* s) -> asio::awaitable<void> {
          if (auto r_ = co_await server_start(s); r_) {
            SecureBuffer m;
            put_message(m, MessageNumber::GlobalRequest);
            put_string(m, std::string_view("hostkeys-00@openssh.com"));
            put_bool(m, false);
            for (std::size_t i = 0; i < s->count; ++i) {
              auto key = *KeyPair::generate(KeyKind::Ed25519);
              SecureBuffer blob;
              write_public_key_blob(key.public_key(), blob);
              m.append(blob.span());
            }
            if (!s->text.empty()) m.truncate(m.size() - 5);
            (void)co_await s->srv().send(m.span());
          }
          co_await serve_to_the_end(s);
        },
        [](Scripted* s) -> asio::awaitable<void> {
          if (auto r_ = co_await login(s); !r_) co_return;
          // A round trip after the announcement (the server refuses the forward).
          auto fwd = co_await s->handle->tcpip_forward("127.0.0.1", 0);
          if (!fwd && fwd.error().kind == ErrorKind::RequestDenied) co_await disconnect(s);
          else co_await join(s);
        });
    ASSERT_TRUE(s.end.has_value());
    if (!c.error) {
      EXPECT_EQ(*s.announced_host_keys, c.keys);
      EXPECT_EQ(s.end->kind, ErrorKind::Disconnect);
    } else {
      ASSERT_TRUE(s.end.has_value());
      EXPECT_EQ(s.end->text(), c.error);
      EXPECT_EQ(*s.announced_host_keys, 0u);
    }
  }
}

// ---- remote forwards -------------------------------------------------------------------

// A requester that stopped waiting for its tcpip-forward leaves nobody to relay the port: a
// grant that comes after is cancelled by the library; one in time reaches its waiter.
TEST(ScriptedSession, AForwardGrantedAfterItsRequesterLeftIsCancelled) {
  struct Case {
    const char* what;
    std::uint64_t client_waits_ms;  // then gives up
    const char* seen;
  } cases[] = {
      {"granted in time", 5000, "granted 40123"},
      {"granted after the requester left", 100, "gave up; cancel-tcpip-forward 127.0.0.1:40123 want_reply=0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scripted s;
    s.count = c.client_waits_ms;
    run(
        s,
        [](Scripted* s) -> asio::awaitable<void> {
          if (auto r_ = co_await server_start(s); r_) {
            auto& srv = s->srv();
            if (auto ask = co_await srv.next_of(MessageNumber::GlobalRequest); ask) {
              co_await sleep_for(std::chrono::milliseconds(300));
              SecureBuffer granted;
              put_message(granted, MessageNumber::RequestSuccess);
              put_u32(granted, 40123);
              (void)co_await srv.send(granted.span());
            }
            // Whatever forward request follows is noted.
            while (auto p = co_await srv.next()) {
              if (p->number != number_of(MessageNumber::GlobalRequest)) continue;
              WireReader r(p->payload.span(), 1);
              const std::string name(*r.read_string_text());
              const bool want = *r.read_bool();
              if (name.ends_with("tcpip-forward")) {
                const std::string address(*r.read_string_text());
                s->text += fmt::format("; {} {}:{} want_reply={}", name, address, *r.read_u32(), want ? 1 : 0);
              }
            }
          }
          co_await s->srv().close();
        },
        [](Scripted* s) -> asio::awaitable<void> {
          using namespace boost::asio::experimental::awaitable_operators;
          if (auto r_ = co_await login(s); !r_) co_return;
          asio::steady_timer limit(co_await asio::this_coro::executor, std::chrono::milliseconds(s->count));
          auto forwarding = s->handle->tcpip_forward("127.0.0.1", 0);
          auto expired = limit.async_wait(asio::as_tuple(asio::use_awaitable));
          auto first = co_await (std::move(forwarding) || std::move(expired));
          if (first.index() == 0) {
            const auto& port = std::get<0>(first);
            s->text = port ? fmt::format("granted {}", *port) : "refused";
          } else {
            s->text = "gave up";
          }
          co_await sleep_for(std::chrono::milliseconds(800));  // the grant, and what follows it
          co_await disconnect(s);
        });
    EXPECT_EQ(s.text, c.seen);
  }
}

// ---- channels the server has not confirmed ---------------------------------------------

// Found by fuzzing the connection layer: a CLOSE for a channel the server never confirmed
// was answered with our CLOSE on channel 0, a number the server never gave us.
TEST(ScriptedSession, ACloseForAnUnconfirmedChannelEndsTheConnection) {
  Scripted s;
  run(
      s,
      [](Scripted* s) -> asio::awaitable<void> {
        if (auto r_ = co_await server_start(s); r_) {
          auto& srv = s->srv();
          if (auto open = co_await srv.next_of(MessageNumber::ChannelOpen); open) {
            SecureBuffer m;
            put_message(m, MessageNumber::ChannelClose);
            put_u32(m, 2);  // the client's number of the channel it asked for
            (void)co_await srv.send(m.span());
          }
        }
        co_await serve_to_the_end(s);
      },
      [](Scripted* s) -> asio::awaitable<void> {
        if (auto r_ = co_await login(s); !r_) co_return;
        auto ch = co_await s->handle->channel_open_session();
        if (!ch) co_await join(s);
      });
  ASSERT_TRUE(s.end.has_value());
  EXPECT_EQ(s.end->text(), "Inconsistent state of the protocol");
}
