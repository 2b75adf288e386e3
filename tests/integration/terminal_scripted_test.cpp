// The shell loop against the library's scripted server, for what a real server will not
// do on request: end-of-file long before the close, a forward request never answered, and
// a flood of output into a page that takes it slowly.

#include "terminal_support.hpp"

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

// Reads what the client sends until a packet of `m` (or the end); records the channel data.
asio::awaitable<std::optional<vaska::testing::ClientPacket>> next_of(TestServer& srv, MessageNumber m) {
  co_return co_await srv.next_of(m);
}

std::uint64_t fnv1a(std::uint64_t h, std::string_view bytes) {
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  return h;
}
constexpr std::uint64_t kFnvStart = 14695981039346656037ull;
char pattern_byte(std::uint64_t at) { return static_cast<char>('a' + (at * 7 + at / 4099) % 26); }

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
  EXPECT_EQ(answer->error(), "请求远程端口转发失败: 等待服务器应答超时 (15s)");
  EXPECT_GE(waited, 14500ms);
  EXPECT_LE(waited, 18s);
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
  Scripted s("scripted-flood");
  constexpr std::uint64_t kTotal = 32ull << 20;
  std::uint64_t expected = kFnvStart;
  for (std::uint64_t i = 0; i < kTotal; ++i) {
    const char c = pattern_byte(i);
    expected = fnv1a(expected, std::string_view(&c, 1));
  }
  std::atomic<std::uint64_t> hash{kFnvStart};
  std::atomic<std::uint64_t> received{0};
  page.count_only(s.id, [&](std::string_view data) {
    hash = fnv1a(hash, data);
    received += data.size();
  });
  ASSERT_TRUE(s.start_session([](TestServer& srv, std::uint32_t ch) -> asio::awaitable<void> {
    std::uint64_t sent = 0;
    std::string chunk;
    while (sent < kTotal) {
      while (srv.client_window() < 32'768) {
        if (!co_await srv.flush()) co_return;
        if (!co_await srv.next()) co_return;  // window adjusts are counted as they come
      }
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(32'768, kTotal - sent));
      chunk.resize(n);
      for (std::size_t i = 0; i < n; ++i) chunk[i] = pattern_byte(sent + i);
      srv.queue(TestServer::channel_data(ch, vaska::as_bytes(chunk)).span());
      srv.take_client_window(n);
      sent += n;
    }
    (void)co_await srv.flush();
    co_await pause(120s);
  }));
  // While the page lags, what waits for it stays near the 4 MiB bound.
  std::size_t most_waiting = 0;
  const auto until = Clock::now() + 120s;
  while (received < kTotal && Clock::now() < until) {
    most_waiting = std::max(most_waiting, page.waiting_bytes());
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(received.load(), kTotal);
  EXPECT_EQ(hash.load(), expected);
  EXPECT_GT(most_waiting, 1u << 20);        // the page really lagged
  EXPECT_LT(most_waiting, 6u << 20);        // and the loop stopped reading at the bound
  // The terminal stayed responsive throughout: a resize and the close are served.
  EXPECT_TRUE(C::ssh_resize(s.id, 100, 30));
  EXPECT_TRUE(C::ssh_close(s.id));
  EXPECT_TRUE(page.wait_event("session-exit", s.id, 10s));
}
