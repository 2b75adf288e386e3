// Tunnels over a real SSH connection to Debian's sshd: the tunnel code runs against a
// TunnelSession made directly on our SSH library's client handle (what the session layer
// provides once its request queue serves these requests), with real clients and servers.
#include "ssh_support.hpp"

#include "session/ssh/tunnel/connections.hpp"
#include "session/ssh/tunnel/registry.hpp"
#include "session/ssh/tunnel/tunnel.hpp"
#include "session/ssh/tunnel/tunnel_test_support.hpp"

#include <boost/asio/detached.hpp>

#include <map>
#include <sys/socket.h>

namespace {

namespace tn = marvolt::session::ssh::tunnel;
namespace ts = marvolt::session::ssh::tunnel::testing_support;
using sshtest::asio::awaitable;
using namespace std::chrono_literals;

// Remote forwards of the one test session: remote port -> local target.
struct Forwards {
  // Held for each lookup and change of by_port in the handler and the session below, since those
  // run on the runtime while the test body reads the map from its own thread.
  std::mutex mutex;
  std::map<std::uint16_t, std::pair<std::string, std::uint16_t>> by_port;
};

// Serves the channels sshd opens when someone connects to a forwarded port: the port is looked up
// in the shared table and the channel is relayed to the target found there.
class ForwardingHandler final : public sshtest::AcceptingHandler {
 public:
  explicit ForwardingHandler(std::shared_ptr<Forwards> f) : forwards_(std::move(f)) {}
  awaitable<vaska::AcceptResult> server_channel_open_forwarded_tcpip(vaska::Channel ch, std::string_view, std::uint32_t port,
                                                                     std::string_view, std::uint32_t) override {
    // The target is copied out so that the lock is released before the first co_await; a mutex
    // must not stay held across a suspension.
    std::optional<std::pair<std::string, std::uint16_t>> target;
    {
      std::lock_guard l(forwards_->mutex);
      if (auto it = forwards_->by_port.find(static_cast<std::uint16_t>(port)); it != forwards_->by_port.end()) target = it->second;
    }
    // A port that was never registered, or was already unregistered, is answered with false and no
    // relay starts.
    if (!target) co_return false;
    auto ex = co_await sshtest::asio::this_coro::executor;
    // Detached, so the accept answer does not wait for the relay to end. The channel moves into
    // the stream, which the relay then owns.
    sshtest::asio::co_spawn(ex,
                            tn::run_remote_forward_relay(target->first, target->second, "s1",
                                                         std::make_unique<tn::SshChannelStream>(std::move(ch))),
                            sshtest::asio::detached);
    co_return true;
  }

 private:
  std::shared_ptr<Forwards> forwards_;
};

// The three tunnel requests served straight on the client handle.
class HandleSession final : public tn::TunnelSession {
 public:
  HandleSession(std::shared_ptr<vaska::Handle> h, std::shared_ptr<Forwards> f) : handle_(std::move(h)), forwards_(std::move(f)) {}

  // True only says the request was taken. The channel or the error arrives later through r.reply,
  // sent by open(), so a slow open does not hold up the caller.
  awaitable<bool> send(tn::OpenDirectTcpip r) override {
    auto ex = co_await sshtest::asio::this_coro::executor;
    sshtest::asio::co_spawn(ex, open(handle_, std::move(r)), sshtest::asio::detached);
    co_return true;
  }
  // Unlike a channel open, this waits for the server's answer before returning. A refusal still
  // returns true, and its text travels in the reply.
  awaitable<bool> send(tn::RemoteForward r) override {
    auto port = co_await handle_->tcpip_forward(r.address, r.port);
    // The port in the reply comes from the server's answer, not from the request, which matters
    // when port 0 was asked for.
    if (port) r.reply.send(static_cast<std::uint16_t>(*port));
    else r.reply.send(std::unexpected("请求远程端口转发失败: " + port.error().text()));
    co_return true;
  }
  awaitable<bool> send(tn::CancelRemoteForward r) override {
    auto done = co_await handle_->cancel_tcpip_forward(r.address, r.port);
    if (done) r.reply.send(tn::CancelRemoteForwardReply{});
    else r.reply.send(std::unexpected("取消远程端口转发失败: " + done.error().text()));
    co_return true;
  }
  void register_remote_forward(const std::string&, std::uint16_t port, const std::string& host, std::uint16_t local) override {
    std::lock_guard l(forwards_->mutex);
    // Assignment, not insertion: registering a port again replaces its target.
    forwards_->by_port[port] = {host, local};
  }
  void unregister_remote_forward(const std::string&, std::uint16_t port) override {
    std::lock_guard l(forwards_->mutex);
    // Erasing a port that is not in the table does nothing. From here on the handler turns away
    // new channels for it.
    forwards_->by_port.erase(port);
  }

 private:
  // Static, with the handle passed by value: the detached coroutine keeps its own reference and
  // does not depend on the HandleSession staying alive.
  static awaitable<void> open(std::shared_ptr<vaska::Handle> h, tn::OpenDirectTcpip r) {
    auto ch = co_await h->channel_open_direct_tcpip(r.host, r.port, r.originator_address, r.originator_port);
    if (!ch) {
      r.reply.send(std::unexpected("打开隧道通道失败: " + ch.error().text()));
      co_return;
    }
    r.reply.send(std::unique_ptr<tn::TunnelChannelStream>(std::make_unique<tn::SshChannelStream>(std::move(*ch))));
  }

  std::shared_ptr<vaska::Handle> handle_;
  std::shared_ptr<Forwards> forwards_;
};

awaitable<std::shared_ptr<vaska::Handle>> login(std::uint16_t port, std::string key, std::shared_ptr<Forwards> forwards) {
  auto h = co_await sshtest::connect(port, std::make_shared<vaska::Config>(), std::make_unique<ForwardingHandler>(forwards));
  if (!h) co_return nullptr;
  auto ok = co_await h->authenticate_publickey(sshtest::user(), sshtest::load_key(key));
  // Two different failures give null here: the request itself failed (!ok), or the server answered
  // and did not accept the key (!*ok).
  if (!ok || !*ok) co_return nullptr;
  co_return std::make_shared<vaska::Handle>(std::move(*h));
}

// Takes the handle by value so that the coroutine frame keeps it alive while sshtest::exec works
// on the bare reference.
awaitable<sshtest::ExecResult> exec_on(std::shared_ptr<vaska::Handle> h, std::string command) {
  auto r = co_await sshtest::exec(*h, std::move(command));
  co_return r;
}

class TunnelsOverSshd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sshd.ok());
    marvolt::runtime::start();
    handle = ts::run_sync(login(sshd.port(), sshd.path("user_ed25519"), forwards));
    ASSERT_TRUE(handle);
    // The lambda holds the one HandleSession, so every lookup of "s1" yields the same session; any
    // other id finds none.
    tn::install_session_lookup([s = std::make_shared<HandleSession>(handle, forwards)](std::string_view id) -> std::optional<tn::LiveSession> {
      if (id != "s1") return std::nullopt;
      return tn::LiveSession{s, 1};
    });
  }
  void TearDown() override {
    // Tunnels are stopped while the lookup is still installed and the connection is still up.
    // Clearing the lookup then drops the session it captured.
    ts::stop_all_tunnels(events);
    tn::install_session_lookup(nullptr);
  }
  // Returns the local port even when creation failed, because gtest's ASSERT macros need a void
  // function; the EXPECTs still mark the test failed.
  std::uint16_t start(const std::string& id, marvolt::models::TunnelType type, std::uint16_t remote_port = 0,
                      const std::string& remote_host = "") {
    const std::uint16_t port = ts::free_port();
    auto info = tn::tunnel_create({id, "s1", type, "127.0.0.1", port, remote_host, remote_port, id});
    EXPECT_TRUE(info) << info.error();
    // The id is matched with its quotes, so "l" does not match a payload that merely contains that
    // letter.
    EXPECT_TRUE(events.wait_for("tunnel-started", "\"" + id + "\""));
    return port;
  }
  // Frees of direct-tcpip channels that sshd has logged.
  std::size_t channels_freed() {
    const std::string log = sshd.log();
    std::size_t n = 0;
    for (std::size_t at = 0; (at = log.find("free: direct-tcpip", at)) != std::string::npos; ++at) ++n;
    return n;
  }

  // DEBUG1 is needed for channels_freed(), which counts debug lines in this log. Declared first,
  // the server is destroyed last, after the handle connected to it.
  sshtest::Server sshd{sshtest::Server::Kind::OpenSsh, {"-o", "LogLevel=DEBUG1"}};
  ts::TempDir dir;
  ts::EventRecorder events;
  // One table for both sides: the session writes the registrations and the handler of the same
  // connection reads them.
  std::shared_ptr<Forwards> forwards = std::make_shared<Forwards>();
  std::shared_ptr<vaska::Handle> handle;
};

TEST_F(TunnelsOverSshd, ClientsThroughSocksHttpAndLocalForwards) {
  { std::ofstream(dir / "page.txt") << std::string(200'000, 'p'); }
  const std::uint16_t http = ts::free_port();
  ts::Child web({"python3", "-m", "http.server", std::to_string(http), "--bind", "127.0.0.1", "--directory", dir.path().string()},
                dir / "web.log");
  const std::uint16_t echo = ts::free_port();
  ts::Child cat({"socat", "TCP-LISTEN:" + std::to_string(echo) + ",bind=127.0.0.1,reuseaddr,fork", "EXEC:cat"}, dir / "socat.log");
  ASSERT_TRUE(ts::wait_listening(http) && ts::wait_listening(echo));

  const auto socks = start("d", marvolt::models::TunnelType::Dynamic);
  const auto proxy = start("h", marvolt::models::TunnelType::Http);
  const auto local = start("l", marvolt::models::TunnelType::Local, echo, "localhost");
  const std::string page = "http://localhost:" + std::to_string(http) + "/page.txt";
  // With --socks5-hostname curl leaves resolving the name to the proxy, so the SOCKS tunnel
  // receives "localhost" rather than an address.
  for (const std::string& how : {"--socks5-hostname 127.0.0.1:" + std::to_string(socks), "-x http://127.0.0.1:" + std::to_string(proxy)}) {
    SCOPED_TRACE(how);
    const auto r = ts::run_command("curl -sS --max-time 30 " + how + " " + page);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, std::string(200'000, 'p'));
  }
  ts::run_command("head -c 3000000 /dev/urandom > " + (dir / "in").string());
  // With -N, nc shuts down its sending side at the end of the input. That end must pass through
  // the tunnel for cat to finish and nc to exit.
  const auto nc = ts::run_command("nc -N 127.0.0.1 " + std::to_string(local) + " < " + (dir / "in").string() + " > " + (dir / "out").string());
  ASSERT_EQ(nc.status, 0) << nc.output;
  EXPECT_EQ(ts::read_file(dir / "out"), ts::read_file(dir / "in"));
  for (const char* id : {"d", "h", "l"}) {
    auto e = tn::find_tunnel(id);
    // The clients may exit before the relays have wound down, so the count gets up to 300 x 10 ms
    // = 3 s to reach zero.
    for (int i = 0; i < 300 && e->connections.load() != 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(e->connections.load(), 0u) << id;
    EXPECT_GT(e->bytes_transferred.load(), 0u) << id;
  }
  // Both directions count: 3,000,000 bytes sent plus the same 3,000,000 echoed back.
  EXPECT_EQ(tn::find_tunnel("l")->bytes_transferred.load(), 6'000'000u);
}

TEST_F(TunnelsOverSshd, AClientThatVanishesStillClosesItsChannel) {
  // A target that accepts and never says anything or ends.
  const std::uint16_t silent = ts::free_port();
  ts::Child sink({"socat", "TCP-LISTEN:" + std::to_string(silent) + ",bind=127.0.0.1,reuseaddr,fork", "EXEC:sleep 60"}, dir / "sink.log");
  ASSERT_TRUE(ts::wait_listening(silent));
  const auto port = start("l", marvolt::models::TunnelType::Local, silent, "127.0.0.1");
  const std::size_t before = channels_freed();
  {
    sshtest::asio::io_context io;
    sshtest::asio::ip::tcp::socket s(io);
    s.connect({sshtest::asio::ip::make_address("127.0.0.1"), port});
    auto e = tn::find_tunnel("l");
    for (int i = 0; i < 300 && handle && channels_freed() == before && e->connections.load() == 0; ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(300ms);  // the channel is open and relaying
    // Linger switched on with a time of zero makes the close at the end of this scope send a reset
    // instead of an orderly shutdown.
    const linger hard{1, 0};
    ::setsockopt(s.native_handle(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  }  // reset, not a close: the target end never learns of it from the client
  for (int i = 0; i < 500 && channels_freed() == before; ++i) std::this_thread::sleep_for(10ms);
  // Exactly one more than the baseline taken before the client connected.
  EXPECT_EQ(channels_freed(), before + 1) << sshd.log();
}

TEST_F(TunnelsOverSshd, RemoteTunnelOnAServerChosenPort) {
  const std::uint16_t echo = ts::free_port();
  ts::Child cat({"socat", "TCP-LISTEN:" + std::to_string(echo) + ",bind=127.0.0.1,reuseaddr,fork", "EXEC:cat"}, dir / "socat.log");
  ASSERT_TRUE(ts::wait_listening(echo));
  // For a remote tunnel the echo port is the local target, and remote port 0 lets the server
  // choose where it listens.
  auto info = tn::tunnel_create({"r", "s1", marvolt::models::TunnelType::Remote, "127.0.0.1", echo, "127.0.0.1", 0, "r"});
  ASSERT_TRUE(info);
  ASSERT_TRUE(events.wait_for("tunnel-started", "\"r\""));
  std::uint16_t granted = 0;
  {
    // The granted port is read from the table, where the tunnel code registered it.
    std::lock_guard l(forwards->mutex);
    ASSERT_EQ(forwards->by_port.size(), 1u);
    granted = forwards->by_port.begin()->first;
  }
  // Bash's /dev/tcp connects on the server side. "ping" and its newline are 5 bytes, so head stops
  // without waiting for the connection to end.
  const auto r = ts::run_sync(exec_on(handle, "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(granted) +
                                                  "; echo ping >&3; head -c 5 <&3; exec 3>&-"));
  EXPECT_EQ(r.out, "ping\n") << r.error;
  ASSERT_TRUE(ts::run_sync(tn::tunnel_stop("r")));
  ASSERT_TRUE(events.wait_for("tunnel-stopped", "\"r\""));
  EXPECT_TRUE(forwards->by_port.empty());
  // The server no longer listens there.
  const auto after = ts::run_sync(exec_on(handle, "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(granted) + " && echo open || echo closed"));
  // A failed connect makes the redirection fail, so the shell prints "closed" instead of "open".
  EXPECT_NE(after.out.find("closed"), std::string::npos) << after.out;
}

}  // namespace
