// The local X server side of X11 forwarding against Xvfb with access control, and the
// detection of X servers among real and fake listeners.
#include "session/ssh/tunnel/tunnel_test_support.hpp"
#include "session/ssh/x11/x11_auth.hpp"
#include "session/ssh/x11/x11_relay.hpp"
#include "session/ssh/x11/x_server.hpp"
#include "session/ssh/x11/xvfb_test_support.hpp"

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <poll.h>

namespace marvolt::session::ssh::x11 {
namespace {

using namespace tunnel::testing_support;
using testing_support::Xvfb;
namespace local = boost::asio::local;
namespace asio = boost::asio;

// A listener that answers an X11 set-up as an X server refusing it would, or (not_x)
// a listener that says something else; a busy one answers after `delay`.
class FakeListener {
 public:
  // With a unix_path the port is ignored; without one it listens on loopback TCP. The acceptor is
  // bound and listening once constructed, so a probe can connect as soon as the constructor
  // returns.
  FakeListener(std::optional<std::string> unix_path, std::uint16_t tcp_port, bool not_x,
               std::chrono::milliseconds delay = std::chrono::milliseconds(0))
      : not_x_(not_x), delay_(delay) {
    if (unix_path) {
      unix_.emplace(io_, local::stream_protocol::endpoint(*unix_path));
      accept_unix();
    } else {
      tcp_.emplace(io_, ip::tcp::endpoint(ip::make_address("127.0.0.1"), tcp_port));
      accept_tcp();
    }
    // Started after the first accept is queued: run() returns at once when the context has no
    // work.
    thread_ = std::thread([this] { io_.run(); });
  }
  ~FakeListener() {
    // The handlers use this object's members, so the thread has to be finished before any of them
    // is destroyed.
    io_.stop();
    thread_.join();
  }

 private:
  template <class Socket>
  void answer(std::shared_ptr<Socket> s) {
    // The handlers hold the socket and the buffer through shared pointers, which keeps both alive
    // until the read completes. It completes with the full 12 bytes of a set-up header or with an
    // error, so a shorter request gets no answer.
    auto buf = std::make_shared<std::array<char, 12>>();
    asio::async_read(*s, asio::buffer(*buf), [this, s, buf](boost::system::error_code ec, std::size_t) {
      if (ec) return;
      // A zero delay expires at once and takes the same path. The handler captures the timer
      // itself, because destroying the timer would cancel the wait.
      auto timer = std::make_shared<asio::steady_timer>(io_, delay_);
      timer->async_wait([this, s, timer](boost::system::error_code) {
        // A refusal with an empty reason: status 0, then version 11.0 with the low byte first, and
        // no further data.
        static const char kRefused[8] = {0, 0, 11, 0, 0, 0, 0, 0};
        static const char kOther[8] = {'S', 'S', 'H', '-', '2', '.', '0', '-'};
        asio::async_write(*s, asio::buffer(not_x_ ? kOther : kRefused, 8), [s](boost::system::error_code, std::size_t) {});
      });
    });
  }
  void accept_unix() {
    // Each accepted connection queues the next accept; an error ends the chain.
    unix_->async_accept([this](boost::system::error_code ec, local::stream_protocol::socket s) {
      if (ec) return;
      answer(std::make_shared<local::stream_protocol::socket>(std::move(s)));
      accept_unix();
    });
  }
  void accept_tcp() {
    tcp_->async_accept([this](boost::system::error_code ec, ip::tcp::socket s) {
      if (ec) return;
      answer(std::make_shared<ip::tcp::socket>(std::move(s)));
      accept_tcp();
    });
  }

  bool not_x_;
  std::chrono::milliseconds delay_;
  // Declared before the acceptors so that it is destroyed after them, as they depend on it.
  asio::io_context io_;
  std::optional<local::stream_protocol::acceptor> unix_;
  std::optional<ip::tcp::acceptor> tcp_;
  std::thread thread_;
};

// Three consecutive free ports.
std::uint16_t free_block() {
  for (int tries = 0; tries < 50; ++tries) {
    const std::uint16_t base = free_port();
    // Leaves room above base, so that base + 2 still fits into 16 bits.
    bool ok = base < 65000;
    for (int i = 1; ok && i < 3; ++i) {
      asio::io_context io;
      ip::tcp::acceptor a(io);
      boost::system::error_code ec;
      a.open(ip::tcp::v4(), ec);
      // Binding is the test for a free port. The probe acceptor closes at the end of its
      // iteration, which leaves the port to the caller.
      a.bind({ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(base + i)}, ec);
      ok = !ec;
    }
    if (ok) return base;
  }
  return 0;
}

models::XServerStatus detect(const XProbeSetup& setup) { return run_sync(detect_x_server(setup)); }

// The listeners declared outside the inner block stay up until the test ends. Each step therefore
// adds a candidate that has to win while the earlier ones still answer.
TEST(XServerDetection, DisplayVariableFirstThenSocketsThenTcp) {
  TempDir dir;
  const std::uint16_t base = free_block();
  ASSERT_NE(base, 0);
  XProbeSetup setup;
  // A socket directory and a port block of its own keep X servers running on the machine out of
  // the results.
  setup.socket_dir = (dir / "sockets").string();
  fs::create_directories(setup.socket_dir);
  setup.tcp_base = base;
  setup.displays = 3;
  setup.proc = dir.path();  // no processes: every server is "X Server"

  // Nothing listens.
  auto s = detect(setup);
  EXPECT_FALSE(s.available);
  EXPECT_EQ(s.platform, "linux");
  EXPECT_EQ(s.path, std::nullopt);
  EXPECT_EQ(s.install_hint, std::string(kLinuxInstallHint));
  EXPECT_EQ(s.install_hint->find("Disable access control"), std::string::npos);

  // Something that is not an X server is not a display.
  {
    // Lives only for this block, so nothing answers on the base port in the later steps.
    FakeListener other(std::nullopt, base, true);
    EXPECT_FALSE(detect(setup).available);
  }
  FakeListener tcp2(std::nullopt, static_cast<std::uint16_t>(base + 2), false);
  s = detect(setup);
  EXPECT_TRUE(s.available);
  EXPECT_EQ(s.host, "127.0.0.1");
  EXPECT_EQ(s.display_number, 2u);
  EXPECT_EQ(s.port, base + 2);
  EXPECT_EQ(s.name, "X Server");
  EXPECT_EQ(s.install_hint, std::nullopt);

  // A socket wins over TCP.
  FakeListener sock1(setup.socket_dir + "/X1", 0, false);
  s = detect(setup);
  EXPECT_EQ(s.host, setup.socket_dir + "/X1");
  EXPECT_EQ(s.display_number, 1u);

  // $DISPLAY wins over both; a dead one is passed over.
  FakeListener sock7(setup.socket_dir + "/X7", 0, false);
  // Display 7 has a listener and display 8 has none. The second setting therefore shows the
  // fallback to scanning, which finds X1 again.
  setup.display_env = ":7.0";
  EXPECT_EQ(detect(setup).host, setup.socket_dir + "/X7");
  setup.display_env = ":8";
  EXPECT_EQ(detect(setup).host, setup.socket_dir + "/X1");

  // A busy server: $DISPLAY's is waited for, while one found by scanning is passed over
  // (it would otherwise lose the user's programs to another display).
  setup.probe_limit = 100ms;
  setup.display_env_limit = 3s;
  // Its 600 ms lie between the two limits: too slow for the 100 ms of a scanned display, well
  // within the 3 s given to the one named by $DISPLAY.
  FakeListener busy(setup.socket_dir + "/X0", 0, false, 600ms);
  setup.display_env = ":0";
  EXPECT_EQ(detect(setup).host, setup.socket_dir + "/X0");
  setup.display_env = std::nullopt;
  EXPECT_EQ(detect(setup).host, setup.socket_dir + "/X1");
}

TEST(XServerDetection, FindsXvfbOnItsSocketAndOnTcp) {
  TempDir dir;
  // The flag decides whether the server also listens on TCP; this one is reached through its
  // socket.
  Xvfb on_socket(dir.path(), false);
  XProbeSetup setup;
  setup.display_env = ":" + std::to_string(on_socket.display());
  auto s = detect(setup);
  ASSERT_TRUE(s.available);
  EXPECT_EQ(s.name, "Xvfb");
  EXPECT_EQ(s.host, on_socket.socket());
  EXPECT_EQ(s.display_number, on_socket.display());
  // The port is reported as 6000 plus the display even though the server was found on its socket.
  EXPECT_EQ(s.port, 6000 + on_socket.display());

  Xvfb on_tcp(dir.path(), true);
  setup.display_env = "127.0.0.1:" + std::to_string(on_tcp.display());
  // The first Xvfb is still running. A directory that was never created hides the sockets, and the
  // display text names an address, so the answer has to come over TCP.
  setup.socket_dir = (dir / "none").string();
  s = detect(setup);
  ASSERT_TRUE(s.available);
  EXPECT_EQ(s.name, "Xvfb");
  EXPECT_EQ(s.host, "127.0.0.1");
  EXPECT_EQ(s.display_number, on_tcp.display());
}

TEST(XServerDetection, DisplayTexts) {
  struct Case {
    const char* text;
    std::optional<XDisplay::Kind> kind;
    const char* where;
    std::uint32_t number;
  } cases[] = {
      {":0", XDisplay::Kind::Unix, "/s/X0", 0},
      {":12.1", XDisplay::Kind::Unix, "/s/X12", 12},
      {"unix:3", XDisplay::Kind::Unix, "/s/X3", 3},
      {"/private/tmp/launch/org.xquartz:0", XDisplay::Kind::Unix, "/private/tmp/launch/org.xquartz", 0},
      {"localhost:10.0", XDisplay::Kind::Tcp, "localhost", 10},
      {"[::1]:2", XDisplay::Kind::Tcp, "::1", 2},
      {"host::1", std::nullopt, "", 0},
      {"nodisplay", std::nullopt, "", 0},
      {":x", std::nullopt, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // "/s" plays the socket directory: ":12.1" becomes "/s/X12" with number 12, the screen after
    // the dot being dropped.
    const auto d = parse_display(c.text, "/s");
    // Compared first, because c.kind may be read only when the text was expected to parse.
    ASSERT_EQ(d.has_value(), c.kind.has_value());
    if (!d) continue;
    EXPECT_EQ(d->kind, *c.kind);
    EXPECT_EQ(d->kind == XDisplay::Kind::Unix ? d->path : d->host, c.where);
    EXPECT_EQ(d->number, c.number);
  }
  EXPECT_EQ(x11_server_address({"127.0.0.1", 0}), "127.0.0.1:6000");
  EXPECT_EQ(x11_server_address({"::1", 2}), "[::1]:6002");
  EXPECT_EQ(x11_server_address({"/tmp/.X11-unix/X5", 5}), "/tmp/.X11-unix/X5");
  // Registering the same session again replaces its target, so the lookup gives display 2. An
  // unknown session gives nothing.
  register_x11_config("s-x", {"127.0.0.1", 1});
  register_x11_config("s-x", {"127.0.0.1", 2});
  EXPECT_EQ(get_x11_config("s-x"), (X11SessionConfig{"127.0.0.1", 2}));
  EXPECT_EQ(get_x11_config("never"), std::nullopt);
}

// ---- the relay -------------------------------------------------------------------------------

// A display number whose TCP port is free, for the "forwarded display" X clients connect to.
std::pair<std::uint32_t, std::unique_ptr<ip::tcp::acceptor>> forwarded_display() {
  // Tries displays 40 to 63, which are ports 6040 to 6063. The acceptor that managed to bind is
  // returned open, so the port stays taken.
  for (std::uint32_t n = 40; n < 64; ++n) {
    auto a = std::make_unique<ip::tcp::acceptor>(runtime::io());
    boost::system::error_code ec;
    a->open(ip::tcp::v4(), ec);
    a->bind({ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(6000 + n)}, ec);
    if (!ec) a->listen(16, ec);
    // Already listening, so a client that connects before the accept loop runs waits in the
    // backlog.
    if (!ec) return {n, std::move(a)};
  }
  // The null acceptor is the sign of failure, which SetUp asserts on.
  return {0, nullptr};
}

// Every connection to the forwarded display becomes an X11 channel for the relay.
asio::awaitable<void> serve_forwarded(ip::tcp::acceptor& acceptor, X11SessionConfig target,
                                      std::shared_ptr<const X11CookieJar> jar, fs::path xauthority,
                                      std::shared_ptr<std::atomic<int>> closes) {
  for (;;) {
    // as_tuple hands the error back as a value instead of throwing, so closing the acceptor ends
    // this loop quietly.
    auto [ec, s] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    auto channel = std::make_shared<tunnel::testing_support::TcpChannelStream>(std::move(s), closes);
    auto ex = co_await asio::this_coro::executor;
    // Detached, so the next client is accepted while this relay is still running. The relays share
    // the jar and the close counter.
    asio::co_spawn(ex, run_x11_relay(target, "s1", channel, jar, X11RelayOptions{xauthority}), asio::detached);
  }
}

// Plays the SSH side of a forwarded display. A real X program connects to the forwarded TCP port,
// serve_forwarded wraps that socket as a channel, and run_x11_relay takes it to Xvfb. The program
// reads the fake cookie from fake_auth while the relay reads the real one from the server's own
// file, so a test decides who gets in by the authority file it passes.
class X11RelayOnXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::start();
    // The limits are shared by the whole process, so they are reset before and after each test
    // that may shorten them.
    tunnel::tunnel_limits() = tunnel::TunnelLimits{};
    std::tie(forwarded, acceptor) = forwarded_display();
    ASSERT_TRUE(acceptor);
    // What the SSH server would have put in the remote user's authority file.
    fake_auth = dir / "client.auth";
    // The cookie is stored in the jar and in the client's file in one step, which is what makes
    // the two match.
    ASSERT_EQ(run_command("xauth -q -f " + fake_auth.string() + " add 127.0.0.1:" + std::to_string(forwarded) +
                          " MIT-MAGIC-COOKIE-1 " + jar->add_fresh())
                  .status,
              0);
  }
  void TearDown() override {
    boost::system::error_code ec;
    // Null when SetUp found no free display. Otherwise closing it ends the accept loop.
    if (acceptor) acceptor->close(ec);
    tunnel::tunnel_limits() = tunnel::TunnelLimits{};
  }
  void serve(const X11SessionConfig& target, const fs::path& real_auth) {
    asio::co_spawn(runtime::io(), serve_forwarded(*acceptor, target, jar, real_auth, closes), asio::detached);
  }
  CommandResult x_client(const std::string& program, const fs::path& auth) {
    // The time limit turns a client that hangs into a failed status instead of a stuck test.
    return run_command("env DISPLAY=127.0.0.1:" + std::to_string(forwarded) + " XAUTHORITY=" + auth.string() + " timeout 20 " +
                       program);
  }

  // Two captures, because the relay logs connecting and ending under one name and its failures
  // under another.
  LogCapture x11_log{kX11Log};
  LogCapture client_log{"marvolt_lib::session::ssh::client"};
  TempDir dir;
  std::shared_ptr<X11CookieJar> jar = std::make_shared<X11CookieJar>();
  std::shared_ptr<std::atomic<int>> closes = std::make_shared<std::atomic<int>>(0);
  std::uint32_t forwarded = 0;
  std::unique_ptr<ip::tcp::acceptor> acceptor;
  fs::path fake_auth;
};

TEST_F(X11RelayOnXvfb, ClientsWithTheSessionCookieReachTheServerOnItsSocketAndOnTcp) {
  // Each round has its own Xvfb, reached first by socket path and then by loopback address.
  for (const bool tcp : {false, true}) {
    SCOPED_TRACE(tcp ? "tcp" : "socket");
    Xvfb xvfb(dir.path(), tcp);
    const X11SessionConfig target{tcp ? "127.0.0.1" : xvfb.socket(), xvfb.display()};
    // Without the real cookie the server refuses: access control is on.
    const auto direct = run_command("env DISPLAY=" + std::string(tcp ? "127.0.0.1" : "") + ":" + std::to_string(xvfb.display()) +
                                    " XAUTHORITY=" + fake_auth.string() + " timeout 20 xdpyinfo");
    EXPECT_NE(direct.status, 0) << direct.output;
    if (acceptor->is_open()) serve(target, xvfb.auth());
    else GTEST_FAIL();
    const auto info = x_client("xdpyinfo", fake_auth);
    EXPECT_EQ(info.status, 0) << info.output;
    EXPECT_NE(info.output.find("name of display"), std::string::npos);
    const auto root = x_client("xwininfo -root", fake_auth);
    // xwininfo needs an answer to requests made after the set-up, so success here shows that the
    // copying works too.
    EXPECT_EQ(root.status, 0) << root.output;
    EXPECT_NE(root.output.find("Width: 640"), std::string::npos) << root.output;
    EXPECT_TRUE(x11_log.wait_for("X11 转发: 连接结束"));
    // Each relay closed its channel.
    for (int i = 0; i < 200 && closes->load() < 2; ++i) std::this_thread::sleep_for(10ms);
    // Two programs ran, so at least two channels must have closed. The loop above waits up to 200
    // times 10 ms, since a relay may finish after its client has exited.
    EXPECT_GE(closes->load(), 2);
    boost::system::error_code ec;
    // Ends this round's accept loop. The next round gets a new display and a further cookie in the
    // same file and jar.
    acceptor->close(ec);
    std::tie(forwarded, acceptor) = forwarded_display();
    ASSERT_EQ(run_command("xauth -q -f " + fake_auth.string() + " add 127.0.0.1:" + std::to_string(forwarded) +
                          " MIT-MAGIC-COOKIE-1 " + jar->add_fresh())
                  .status,
              0);
    // Keeps this round's closes from satisfying the next round's check.
    closes->store(0);
  }
}

TEST_F(X11RelayOnXvfb, OtherClientsNeverReachTheServer) {
  // Shortened so that the silent client below is given up on after 400 ms.
  tunnel::tunnel_limits().x11_setup = 400ms;
  Xvfb xvfb(dir.path(), false);
  serve({xvfb.socket(), xvfb.display()}, xvfb.auth());
  const auto forged = dir / "forged.auth";
  // Well formed and under the right protocol name, but never added to the jar, so only the
  // comparison of the cookies can refuse it.
  ASSERT_EQ(run_command("xauth -q -f " + forged.string() + " add 127.0.0.1:" + std::to_string(forwarded) +
                        " MIT-MAGIC-COOKIE-1 " + cookie_hex(new_cookie()))
                .status,
            0);
  const auto info = x_client("xdpyinfo", forged);
  EXPECT_NE(info.status, 0) << info.output;
  EXPECT_TRUE(client_log.wait_for("X11 转发连接处理失败: X11 客户端的授权与本会话不符，已拒绝"));

  // Raw clients: an oversized set-up, garbage, silence.
  const std::uint16_t port = static_cast<std::uint16_t>(6000 + forwarded);
  // The name length of 65 is one above the bound of 64. The 68 bytes added below are that name
  // padded to a multiple of 4, though the header alone is enough for the refusal.
  std::string oversized = {'l', 0, 11, 0, 0, 0, 65, 0, 0, 0, 0, 0};
  oversized += std::string(68, 'n');
  struct Case {
    std::string sent;
    const char* logged;
  } cases[] = {
      {oversized, "X11 授权协议名过长"},
      {"GET / HTTP/1.1\r\n\r\n", "X11 连接建立请求的字节序无效"},
      {"", "等待 X11 连接建立请求超时"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    asio::io_context io;
    ip::tcp::socket s(io);
    s.connect({ip::make_address("127.0.0.1"), port});
    // The empty case sends nothing and keeps the connection open, so only the time limit can end
    // it.
    if (!c.sent.empty()) asio::write(s, asio::buffer(c.sent));
    char b;
    boost::system::error_code ec;
    // Blocks until the relay closes the channel; a byte received instead would leave ec clear and
    // fail the check.
    s.read_some(asio::buffer(&b, 1), ec);
    EXPECT_TRUE(ec);  // closed without an answer
    EXPECT_TRUE(client_log.wait_for(std::string("X11 转发连接处理失败: ") + c.logged)) << client_log.text();
  }
  // None of them got as far as the X server.
  EXPECT_EQ(x11_log.text().find("已连接到本地 X Server"), std::string::npos) << x11_log.text();
}

}  // namespace
}  // namespace marvolt::session::ssh::x11
