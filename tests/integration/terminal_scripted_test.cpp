// The shell loop against the library's scripted server, for what a real server will not
// do on request: end-of-file long before the close, a forward request never answered or
// granted too late, channels opened for forwards and X11 the session never asked for, and
// a flood of output into a page that takes it slowly.

#include "terminal_support.hpp"

#include "session/ssh/live_tunnels.hpp"
#include "session/ssh/tunnel.hpp"
#include "session/ssh/tunnel/limits.hpp"
#include "session/ssh/tunnel/registry.hpp"
#include "session/ssh/tunnel/tunnel.hpp"
#include "session/ssh/x11/x_server.hpp"
#include "ssh_protocol/test_server.hpp"

using namespace termtest;
namespace C = marvolt::session;
using Cmd = C::SshSessionCommand;
using vaska::MessageNumber;
using vaska::number_of;
using vaska::testing::TestServer;

namespace {

// A scripted server behind the test session `id`: it logs the client in and confirms the
// shell channel, then `script` plays the rest.
struct Scripted {
  explicit Scripted(std::string id_) : id(std::move(id_)) {
    use_test_connection();
    auto [client, server_end] = vaska::async::pipe_pair(1 << 20);
    server = std::make_shared<TestServer>(std::move(server_end), TestServer::Options{});
    std::lock_guard lock(Route::mutex);
    Route::streams[id] = std::move(client);
  }
  ~Scripted() {
    (void)C::ssh_close(id);
    EXPECT_TRUE(Route::wait_tasks_ended(id)) << id << ": the connection task outlives the test";
  }
  // Starts the session; true once the server has confirmed the shell channel.
  bool start_session(std::function<asio::awaitable<void>(TestServer&, std::uint32_t)> script) {
    auto srv = server;
    auto ready = std::make_shared<std::promise<bool>>();
    auto ready_future = ready->get_future();
    asio::co_spawn(marvolt::runtime::io(), play(srv, std::move(script), ready), asio::detached);
    session::SshStartParams p;
    p.id = id;
    p.host = "127.0.0.1";
    p.port = 22;
    p.username = "tester";
    p.password = "secret";
    p.cols = 80;
    p.rows = 24;
    if (!termtest::start(p)) return false;
    return ready_future.wait_for(20s) == std::future_status::ready && ready_future.get() && wait_live(id);
  }
  static asio::awaitable<void> play(std::shared_ptr<TestServer> srv,
                                    std::function<asio::awaitable<void>(TestServer&, std::uint32_t)> script,
                                    std::shared_ptr<std::promise<bool>> ready) {
    std::optional<std::uint32_t> channel;
    if (co_await srv->handshake() && co_await srv->accept_login()) channel = co_await srv->accept_channel();
    ready->set_value(channel.has_value());
    if (channel) co_await script(*srv, *channel);
  }

  std::string id;
  std::shared_ptr<TestServer> server;
};

asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

std::uint64_t fnv1a(std::uint64_t h, std::string_view bytes) {
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  return h;
}
constexpr std::uint64_t kFnvStart = 14695981039346656037ull;
char pattern_byte(std::uint64_t at) { return static_cast<char>('a' + (at * 7 + at / 4099) % 26); }

// A flood of `total` pattern bytes that the scripted server sends in 32 KiB channel messages as
// fast as the client's channel window lets it, and what the page's terminal received of it.
struct PatternFlood {
  explicit PatternFlood(std::uint64_t total_) : total(total_) {
    for (std::uint64_t i = 0; i < total; ++i) {
      const char c = pattern_byte(i);
      expected = fnv1a(expected, std::string_view(&c, 1));
    }
  }
  // Counts what the page's terminal of `id` receives.
  void count(Page& page, const std::string& id) {
    page.count_only(id, [this](std::string_view data) {
      hash = fnv1a(hash, data);
      received += data.size();
    });
  }
  // The server's side. It notes what it sent and what the client has allowed it to send so
  // far (its first window and every WINDOW_ADJUST since).
  std::function<asio::awaitable<void>(TestServer&, std::uint32_t)> script() {
    return [n = total, granted = granted, sent_total = sent](TestServer& srv, std::uint32_t ch) -> asio::awaitable<void> {
      std::uint64_t sent = 0;
      std::string chunk;
      while (sent < n) {
        while (srv.client_window() < 32'768) {
          if (!co_await srv.flush()) co_return;
          if (!co_await srv.next()) co_return;  // window adjusts are counted as they come
          *granted = sent + srv.client_window();
        }
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(32'768, n - sent));
        chunk.resize(size);
        for (std::size_t i = 0; i < size; ++i) chunk[i] = pattern_byte(sent + i);
        srv.queue(TestServer::channel_data(ch, vaska::as_bytes(chunk)).span());
        srv.take_client_window(size);
        sent += size;
        *sent_total = sent;
        *granted = sent + srv.client_window();
      }
      (void)co_await srv.flush();
      co_await pause(120s);
    };
  }

  const std::uint64_t total;
  std::uint64_t expected = kFnvStart;
  std::atomic<std::uint64_t> hash{kFnvStart};
  std::atomic<std::uint64_t> received{0};
  std::shared_ptr<std::atomic<std::uint64_t>> granted = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<std::uint64_t>> sent = std::make_shared<std::atomic<std::uint64_t>>(0);
};

// ---- forwards and channels the server opens ----------------------------------------------------

namespace tn = ssh::tunnel;

// What a GLOBAL_REQUEST of the client asks.
struct GlobalAsk {
  std::string name;
  bool want_reply = false;
  std::string address;
  std::uint32_t port = 0;
};
std::optional<GlobalAsk> global_ask(const vaska::testing::ClientPacket& p) {
  if (p.number != number_of(MessageNumber::GlobalRequest)) return std::nullopt;
  vaska::WireReader r(p.payload.span(), 1);
  auto name = r.read_string_text();
  auto want = r.read_bool();
  if (!name || !want) return std::nullopt;
  GlobalAsk g{std::string(*name), *want, {}, 0};
  if (g.name == "tcpip-forward" || g.name == "cancel-tcpip-forward") {
    auto address = r.read_string_text();
    auto port = r.read_u32();
    if (!address || !port) return std::nullopt;
    g.address = std::string(*address);
    g.port = *port;
  }
  return g;
}
vaska::SecureBuffer request_answer(bool success, std::optional<std::uint32_t> port = std::nullopt) {
  vaska::SecureBuffer b;
  vaska::put_message(b, success ? MessageNumber::RequestSuccess : MessageNumber::RequestFailure);
  if (port) vaska::put_u32(b, *port);
  return b;
}
// Answers the client's global requests other than forwards (its keepalives) as refused.
asio::awaitable<std::optional<GlobalAsk>> next_forward_ask(TestServer& srv) {
  for (;;) {
    auto p = co_await srv.next();
    if (!p) co_return std::nullopt;
    auto g = global_ask(*p);
    if (!g) continue;
    if (g->name.ends_with("tcpip-forward")) co_return g;
    if (g->want_reply && !co_await srv.send(request_answer(false).span())) co_return std::nullopt;
  }
}

// Lines a script notes for the test thread.
struct Notes {
  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return lines;
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

// The forward waits of the session and of the tunnels, shortened for one test.
struct ForwardWaits {
  ForwardWaits(std::chrono::seconds session, std::chrono::milliseconds tunnel)
      : session_was(ssh::remote_forward_answer_limit()), tunnel_was(tn::tunnel_limits().remote_reply) {
    ssh::remote_forward_answer_limit() = session;
    tn::tunnel_limits().remote_reply = tunnel;
  }
  ~ForwardWaits() {
    ssh::remote_forward_answer_limit() = session_was;
    tn::tunnel_limits().remote_reply = tunnel_was;
  }
  std::chrono::seconds session_was;
  std::chrono::milliseconds tunnel_was;
};

bool tunnel_event(const Page& page, std::string_view name, std::string_view tunnel, std::string_view error = {}) {
  for (const auto& e : page.events(name))
    if (text_of(e.payload, "tunnel_id") == tunnel && (error.empty() || text_of(e.payload, "error") == error)) return true;
  return false;
}

}  // namespace

TEST(TerminalScripted, EndOfFileLongBeforeTheCloseKeepsTheSessionAlive) {
  Page page;
  Scripted s("scripted-eof");
  auto typed_after_eof = std::make_shared<std::promise<std::string>>();
  auto typed = typed_after_eof->get_future();
  ASSERT_TRUE(s.start_session([typed_after_eof](TestServer& srv, std::uint32_t ch) -> asio::awaitable<void> {
    const std::string hello = "switching hosts\r\n";
    (void)co_await srv.send(TestServer::channel_data(ch, vaska::as_bytes(hello)).span());
    (void)co_await srv.send(TestServer::channel_message(MessageNumber::ChannelEof, ch).span());
    // The client's input still arrives after our end-of-file.
    auto data = co_await srv.next_of(MessageNumber::ChannelData);
    std::string got;
    if (data) {
      vaska::WireReader r(data->payload.span(), 1);
      (void)r.read_u32();
      if (auto bytes = r.read_string()) got.assign(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    }
    typed_after_eof->set_value(got);
    co_await pause(2500ms);
    (void)co_await srv.send(TestServer::channel_message(MessageNumber::ChannelClose, ch).span());
    co_await pause(10s);  // the client ends the connection
  }));
  ASSERT_TRUE(page.wait_output(s.id, "switching hosts"));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(C::session_exists(s.id));
  EXPECT_TRUE(page.events("session-exit", s.id).empty());
  ASSERT_TRUE(type(s.id, "ls\n"));
  ASSERT_EQ(typed.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(typed.get(), "ls\r");
  auto exit = page.wait_event("session-exit", s.id, 10s);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->payload.at("status").as_int64(), -1);
  const auto messages = capture_messages(s.id);
  EXPECT_NE(std::find(messages.begin(), messages.end(), "warn SSH channel EOF received; waiting for actual channel close"),
            messages.end())
      << ::testing::PrintToString(messages);
}

TEST(TerminalScripted, AnUnansweredForwardFailsAtItsLimitAndLaterOpensWork) {
  Page page;
  ForwardWaits waits(3s, tn::tunnel_limits().remote_reply);
  Scripted s("scripted-forward");
  ASSERT_TRUE(s.start_session([](TestServer& srv, std::uint32_t) -> asio::awaitable<void> {
    // The forward request is never answered; the next channel open is.
    (void)co_await srv.next_of(MessageNumber::GlobalRequest);
    (void)co_await srv.accept_channel();
    co_await pause(60s);
  }));
  auto [tx, rx] = vaska::async::oneshot<std::expected<std::uint16_t, std::string>>();
  ASSERT_TRUE(submit(s.id, Cmd::RemoteForward{"127.0.0.1", 0, std::move(tx)}));
  const auto asked = Clock::now();
  // Meanwhile the terminal serves input (the forward holds no lock the loop needs).
  ASSERT_TRUE(type(s.id, "x"));
  auto answer = run_on_runtime(receive(std::move(rx)), 30s);
  const auto waited = Clock::now() - asked;
  ASSERT_TRUE(answer);
  ASSERT_FALSE(*answer);
  EXPECT_EQ(answer->error(), "请求远程端口转发失败: 等待服务器应答超时 (3s)");
  EXPECT_GE(waited, 2900ms);
  EXPECT_LE(waited, 6s);
  // The write side of the lock is free again: a channel opens.
  using ChannelOutcome = std::expected<vaska::Channel, std::string>;
  auto opened = ask<ChannelOutcome>(s.id, [](C::Reply<ChannelOutcome> r) -> Cmd {
    return Cmd::OpenDirectTcpip{"127.0.0.1", 9, "127.0.0.1", 1, 5, std::move(r)};
  });
  ASSERT_TRUE(opened);
  EXPECT_TRUE(*opened) << opened->error();
}

TEST(TerminalScripted, AFloodIntoASlowPageIsHeldBackAndArrivesWhole) {
  // The page takes one batch every 8 ms (at most a few MiB/s); the server sends far faster.
  Page page(8ms);
  PatternFlood flood(32ull << 20);  // before the session, which may still deliver until it is closed
  Scripted s("scripted-flood");
  flood.count(page, s.id);
  ASSERT_TRUE(s.start_session(flood.script()));
  // While the page lags, what waits for it stays near the session's window.
  std::size_t most_waiting = 0;
  const auto until = Clock::now() + 120s;
  while (flood.received < flood.total && Clock::now() < until) {
    most_waiting = std::max(most_waiting, page.waiting_bytes());
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(flood.received.load(), flood.total);
  EXPECT_EQ(flood.hash.load(), flood.expected);
  EXPECT_GT(most_waiting, marvolt::runtime::kStreamWindow / 2);  // the page really lagged
  // and the loop stopped reading at the bound (overshooting by one channel message at most)
  EXPECT_LT(most_waiting, marvolt::runtime::kStreamWindow + (512u << 10));
  // The terminal stayed responsive throughout: a resize and the close are served.
  EXPECT_TRUE(C::ssh_resize(s.id, 100, 30));
  EXPECT_TRUE(C::ssh_close(s.id));
  EXPECT_TRUE(page.wait_event("session-exit", s.id, 10s));
}

// A page whose terminal takes nothing: once the session's window of output waits for it, the
// shell loop stops reading the channel, so no WINDOW_ADJUST goes out and the server (the
// program behind it) waits, with nothing dropped; when the page takes again, the window opens
// and everything arrives in order.
TEST(TerminalScripted, APageThatTakesNothingKeepsTheChannelWindowClosedUntilItTakesAgain) {
  Page page(100us);
  page.pause(true);
  PatternFlood flood(24ull << 20);  // before the session, which may still deliver until it is closed
  Scripted s("scripted-window");
  flood.count(page, s.id);
  ASSERT_TRUE(s.start_session(flood.script()));
  // The server stops once the window it was given is used up, and no adjustment follows.
  std::uint64_t last = 0;
  for (int quiet = 0; quiet < 15;) {
    std::this_thread::sleep_for(50ms);
    const std::uint64_t now = *flood.sent;
    quiet = now == last && now > 0 ? quiet + 1 : 0;
    last = now;
  }
  const std::uint64_t stopped_at = *flood.sent;
  const std::uint64_t granted_then = *flood.granted;
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(flood.granted->load(), granted_then) << "a WINDOW_ADJUST went out while the page took nothing";
  EXPECT_EQ(flood.sent->load(), stopped_at);
  EXPECT_LT(stopped_at, flood.total / 2);
  // What the page holds is the session's window, not the flood.
  EXPECT_LT(page.waiting_bytes(), marvolt::runtime::kStreamWindow + (512u << 10));
  EXPECT_EQ(flood.received.load(), 0u);
  // The loop still serves everything else meanwhile.
  EXPECT_TRUE(C::ssh_resize(s.id, 100, 30));

  page.pause(false);
  const auto until = Clock::now() + 120s;
  while (flood.received < flood.total && Clock::now() < until) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(flood.received.load(), flood.total);
  EXPECT_EQ(flood.hash.load(), flood.expected);
  EXPECT_TRUE(C::ssh_close(s.id));
  EXPECT_TRUE(page.wait_event("session-exit", s.id, 10s));
}

TEST(TerminalScriptedTunnels, AGrantAfterTheWaitIsCancelledAtOnce) {
  Page page;
  ssh::install_live_tunnels();
  // The tunnel gives up after 1 s, the session's request after 3 s.
  ForwardWaits waits(3s, 1s);
  struct Case {
    const char* name;
    std::chrono::milliseconds granted_after;
  } cases[] = {
      {"after both waits", 4500ms},
      {"after the tunnel's wait, within the session's", 2000ms},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "scripted-late-grant-" + std::to_string(++n);
    const std::string tunnel = "late-" + std::to_string(n);
    Scripted s(id);
    auto seen = std::make_shared<Notes>();
    const auto delay = c.granted_after;
    ASSERT_TRUE(s.start_session([seen, delay](TestServer& srv, std::uint32_t) -> asio::awaitable<void> {
      auto ask = co_await next_forward_ask(srv);
      if (!ask) co_return;
      seen->add(fmt::format("{} {}:{}", ask->name, ask->address, ask->port));
      co_await pause(delay);
      if (!co_await srv.send(request_answer(true, 40123).span())) co_return;
      // Every later forward request is noted and granted, for as long as the client stays.
      while ((ask = co_await next_forward_ask(srv))) {
        seen->add(fmt::format("{} {}:{}", ask->name, ask->address, ask->port));
        if (ask->want_reply && !co_await srv.send(request_answer(true).span())) co_return;
      }
    }));
    auto created = tn::tunnel_create({tunnel, id, marvolt::models::TunnelType::Remote, "127.0.0.1", 8080, "127.0.0.1", 0, tunnel});
    ASSERT_TRUE(created) << created.error();
    EXPECT_TRUE(page.wait_for([&] { return tunnel_event(page, "tunnel-error", tunnel, "等待 SSH 通道响应超时"); }, 10s));
    // The server sees the granted port cancelled, once.
    ASSERT_TRUE(eventually([&] { return seen->all().size() >= 2; }, 10s)) << ::testing::PrintToString(seen->all());
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(seen->all(), (std::vector<std::string>{"tcpip-forward 127.0.0.1:0", "cancel-tcpip-forward 127.0.0.1:40123"}));
    EXPECT_FALSE(tn::tunnel_get(tunnel));
    EXPECT_FALSE(tunnel_event(page, "tunnel-started", tunnel));
    EXPECT_TRUE(C::ssh_close(id));
    EXPECT_TRUE(page.wait_event("session-exit", id, 10s));
  }
}

namespace {

constexpr std::uint32_t kForwardedPort = 40200;

vaska::SecureBuffer server_open(std::string_view type, std::uint32_t our_channel, std::string_view address,
                                std::uint32_t port) {
  vaska::SecureBuffer b;
  vaska::put_message(b, MessageNumber::ChannelOpen);
  vaska::put_string(b, type);
  vaska::put_u32(b, our_channel);
  vaska::put_u32(b, 2'097'152);
  vaska::put_u32(b, 32'768);
  if (type == "forwarded-tcpip") {
    vaska::put_string(b, address);
    vaska::put_u32(b, port);
  }
  vaska::put_string(b, std::string_view("127.0.0.1"));  // originator
  vaska::put_u32(b, 50'000);
  return b;
}

// Opens channels as the server, `our_channel` upwards, and notes how the client answered each
// ("confirmed", or "refused <code> <text>"); a confirmed channel gets "ping" and its end, and
// what comes back is noted as "echo <text>" once the client closes it.
asio::awaitable<bool> open_channels(TestServer& srv, Notes& seen, std::uint32_t our_channel,
                                    std::vector<vaska::SecureBuffer> opens) {
  std::size_t pending = opens.size();
  for (auto& o : opens)
    if (!co_await srv.send(o.span())) co_return false;
  std::map<std::uint32_t, std::string> echoed;  // our channel -> data so far
  std::map<std::uint32_t, std::uint32_t> theirs;
  while (pending > 0) {
    auto p = co_await srv.next();
    if (!p) co_return false;
    vaska::WireReader r(p->payload.span(), 1);
    const auto channel = r.read_u32();
    if (!channel || *channel < our_channel || *channel >= our_channel + opens.size()) {
      if (auto g = global_ask(*p); g && g->want_reply) (void)co_await srv.send(request_answer(false).span());
      continue;
    }
    const std::uint32_t ours = *channel;
    if (p->number == number_of(MessageNumber::ChannelOpenConfirmation)) {
      theirs[ours] = *r.read_u32();
      seen.add(fmt::format("{} confirmed", ours));
      const std::string ping = "ping";
      srv.queue(TestServer::channel_data(theirs[ours], vaska::as_bytes(ping)).span());
      if (!co_await srv.send(TestServer::channel_message(MessageNumber::ChannelEof, theirs[ours]).span())) co_return false;
    } else if (p->number == number_of(MessageNumber::ChannelOpenFailure)) {
      const auto code = r.read_u32();
      const auto text = r.read_string_text();
      seen.add(fmt::format("{} refused {} {}", ours, code.value_or(0), text.value_or("")));
      --pending;
    } else if (p->number == number_of(MessageNumber::ChannelData)) {
      if (auto d = r.read_string_text()) echoed[ours] += *d;
    } else if (p->number == number_of(MessageNumber::ChannelClose)) {
      seen.add(fmt::format("{} echo {}", ours, echoed[ours]));
      if (!co_await srv.send(TestServer::channel_message(MessageNumber::ChannelClose, theirs[ours]).span())) co_return false;
      --pending;
    }
  }
  co_return true;
}

// Waits until the test thread has moved `stage` to at least `at`.
asio::awaitable<void> wait_stage(const std::atomic<int>& stage, int at) {
  while (stage.load() < at) co_await pause(20ms);
}

}  // namespace

TEST(TerminalScriptedTunnels, ChannelsTheSessionNeverAskedForAreRefused) {
  Page page;
  ssh::install_live_tunnels();
  EchoServer echo;
  Scripted s("scripted-server-opens");
  auto seen = std::make_shared<Notes>();
  auto stage = std::make_shared<std::atomic<int>>(0);
  ASSERT_TRUE(s.start_session([seen, stage](TestServer& srv, std::uint32_t) -> asio::awaitable<void> {
    // The remote tunnel's forward is granted: that one port is registered.
    auto ask = co_await next_forward_ask(srv);
    if (!ask || !co_await srv.send(request_answer(true, kForwardedPort).span())) co_return;
    co_await wait_stage(*stage, 1);
    std::vector<vaska::SecureBuffer> first;
    first.push_back(server_open("forwarded-tcpip", 100, "127.0.0.1", kForwardedPort));
    first.push_back(server_open("forwarded-tcpip", 101, "127.0.0.1", kForwardedPort + 1));
    first.push_back(server_open("x11", 102, "", 0));
    if (!co_await open_channels(srv, *seen, 100, std::move(first))) co_return;
    seen->add("stage 1 done");
    co_await wait_stage(*stage, 2);
    std::vector<vaska::SecureBuffer> second;
    second.push_back(server_open("x11", 200, "", 0));
    if (!co_await open_channels(srv, *seen, 200, std::move(second))) co_return;
    seen->add("stage 2 done");
    co_await pause(60s);
  }));
  ASSERT_TRUE(tn::tunnel_create({"fwd", s.id, marvolt::models::TunnelType::Remote, "127.0.0.1", echo.port, "127.0.0.1", 0, "fwd"}));
  ASSERT_TRUE(page.wait_for([&] { return tunnel_event(page, "tunnel-started", "fwd"); }, 10s));
  const auto done = [&](const char* line) {
    return eventually([&] {
      const auto all = seen->all();
      return std::find(all.begin(), all.end(), line) != all.end();
    });
  };
  // The registered port reaches the echo here; another port and X11 (nothing asked for it)
  // are refused.
  stage->store(1);
  ASSERT_TRUE(done("stage 1 done")) << ::testing::PrintToString(seen->all());
  auto first = seen->all();
  std::sort(first.begin(), first.end());
  EXPECT_EQ(first, (std::vector<std::string>{"100 confirmed", "100 echo ping", "101 refused 1 Channel not accepted",
                                             "102 refused 1 Channel not accepted", "stage 1 done"}));
  // X11 settings under the session, but no x11-req sent on its connection: no cookie of its
  // own, so still refused.
  ssh::x11::register_x11_config(s.id, {"/tmp/.X11-unix/X0", 0});
  stage->store(2);
  ASSERT_TRUE(done("stage 2 done")) << ::testing::PrintToString(seen->all());
  EXPECT_EQ(seen->all().at(5), "200 refused 1 Channel not accepted");
  // The refusals left the session as it was.
  EXPECT_TRUE(C::session_exists(s.id));
  ssh::x11::unregister_x11_config(s.id);
  EXPECT_TRUE(C::ssh_close(s.id));
  EXPECT_TRUE(page.wait_event("session-exit", s.id, 10s));
  // The tunnel ends with its session.
  EXPECT_TRUE(page.wait_for([&] { return tunnel_event(page, "tunnel-stopped", "fwd"); }, 10s));
  EXPECT_TRUE(eventually([] { return !tn::find_tunnel("fwd"); }));
}
