// Creating, stopping and ending tunnels; the listeners' bind rules; remote tunnels and the
// relay of server-forwarded connections.
#include "session/ssh/tunnel/connections.hpp"
#include "session/ssh/tunnel/registry.hpp"
#include "session/ssh/tunnel/tunnel.hpp"
#include "session/ssh/tunnel/tunnel_test_support.hpp"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

namespace marvolt::session::ssh::tunnel {
namespace {

using namespace testing_support;
using models::TunnelStatus;
using models::TunnelType;

// Each test gets live session "s1" (generation 1) from the base fixture. Its TearDown stops every
// tunnel still registered, so an ASSERT that leaves a test early does not leak a listener into the
// next one.
class TunnelLifecycle : public TunnelFixture {
 protected:
  models::TunnelConfig config(const std::string& id, TunnelType type, const std::string& local_host, std::uint16_t port,
                              const std::string& session_id = "s1") {
    return models::TunnelConfig{id, session_id, type, local_host, port, type == TunnelType::Local ? "127.0.0.1" : "",
                                static_cast<std::uint16_t>(type == TunnelType::Local ? 9 : 0), "n"};
  }
  // Polls for up to 5 s (500 rounds of 10 ms), because a tunnel that fails on its own may still be
  // registered when its tunnel-error event arrives.
  bool gone(const std::string& id) {
    for (int i = 0; i < 500; ++i) {
      if (!tunnel_get(id)) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // The address `ss` shows listening on the port.
  std::string listening_on(std::uint16_t port) {
    // Only the first line of output is parsed, and its fourth column is the address. With no
    // listener the result is an empty string; with several listeners on the port the others go
    // unseen.
    const auto r = run_command("ss -ltnH 'sport = :" + std::to_string(port) + "'");
    std::istringstream in(r.output);
    std::string state, recvq, sendq, local;
    in >> state >> recvq >> sendq >> local;
    return local;
  }
};

TEST_F(TunnelLifecycle, CreateListStopAndCreateAgain) {
  const std::uint16_t port = free_port();
  auto created = tunnel_create(config("t1", TunnelType::Local, "127.0.0.1", port));
  ASSERT_TRUE(created) << created.error();
  // The returned value is a snapshot taken at creation. Running is expected only after
  // tunnel-started, so the event is awaited before the status is read again.
  EXPECT_EQ(created->status, TunnelStatus::Starting);
  EXPECT_EQ(created->error, std::nullopt);
  EXPECT_EQ(created->connections, 0u);
  ASSERT_TRUE(events.wait_for("tunnel-started", "\"t1\""));
  EXPECT_EQ(tunnel_get("t1")->status, TunnelStatus::Running);
  EXPECT_EQ(tunnel_list("s1").size(), 1u);
  EXPECT_TRUE(tunnel_list("s2").empty());
  EXPECT_TRUE(log.wait_for("[tunnel:t1] 本地转发已启动: 127.0.0.1:" + std::to_string(port) + " -> 127.0.0.1:9"));

  // The id is unique in the whole process, whatever the session.
  sessions.add("s2");
  // "s2" is live by now, so the only thing that can refuse this request is the id already in use.
  // The next request turns it round: a fresh id with a session that does not exist.
  auto twice = tunnel_create(config("t1", TunnelType::Dynamic, "127.0.0.1", free_port(), "s2"));
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "隧道已存在: t1");
  auto unknown = tunnel_create(config("t2", TunnelType::Local, "127.0.0.1", free_port(), "nope"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "SSH 会话不存在: nope");

  // The id leaves the registry by the time the stop returns, so a second stop fails at once. The
  // listener's end is reported separately by tunnel-stopped, which is why the port is reused only
  // after that event.
  ASSERT_TRUE(run_sync(tunnel_stop("t1")));
  EXPECT_FALSE(tunnel_get("t1"));
  EXPECT_EQ(run_sync(tunnel_stop("t1")).error(), "隧道不存在: t1");
  ASSERT_TRUE(events.wait_for("tunnel-stopped", "\"t1\""));
  // The port is free again: the same tunnel can be made at once.
  ASSERT_TRUE(tunnel_create(config("t1", TunnelType::Local, "127.0.0.1", port)));
  // The recorder keeps every event, so waiting for one match would succeed on the first start. The
  // count of 2 makes it wait for the restart.
  EXPECT_TRUE(events.wait_for("tunnel-started", "\"t1\"", 10s, 2));
  for (const auto& e : events.events())
    if (e.name != "tunnel-error") {
      EXPECT_EQ(e.payload, "{\"tunnel_id\":\"t1\",\"error\":null}");
    }
}

// A stop that comes while the listener is still starting (before its first accept) ends it
// all the same: the listener closes its socket and says so.
TEST_F(TunnelLifecycle, StoppedWhileStartingEnds) {
  // Nothing waits for tunnel-started between create and stop, so the stop can land at different
  // points of the start. Repeating gives the race several chances to show.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const std::string id = "s" + std::to_string(round);
    ASSERT_TRUE(tunnel_create(config(id, TunnelType::Local, "127.0.0.1", free_port())));
    ASSERT_TRUE(run_sync(tunnel_stop(id)));
    // The closing quote keeps "s1" from matching "s10" in the JSON payload. A new id each round
    // also keeps events of earlier rounds from satisfying the wait.
    const std::string quoted = "\"" + id + "\"";
    // (A port another process took meanwhile ends the tunnel with an error instead: an end too.)
    ASSERT_TRUE(events.wait_for("tunnel-stopped", quoted) || events.wait_for("tunnel-error", quoted, 0ms)) << log.text();
  }
}

TEST_F(TunnelLifecycle, PortInUseEndsWithTunnelError) {
  asio::io_context io;
  // This constructor binds and listens at once, on a port the kernel picks. The acceptor must stay
  // alive until the tunnel has tried to bind.
  ip::tcp::acceptor taken(io, {ip::make_address("127.0.0.1"), 0});
  const std::uint16_t port = taken.local_endpoint().port();
  ASSERT_TRUE(tunnel_create(config("t1", TunnelType::Http, "127.0.0.1", port)));
  ASSERT_TRUE(events.wait_for("tunnel-error", "无法绑定本地端口 127.0.0.1:" + std::to_string(port) + ": Address already in use"));
  // Nobody calls tunnel_stop here: a tunnel that cannot bind has to take itself out of the
  // registry.
  EXPECT_TRUE(gone("t1"));
  EXPECT_FALSE(events.wait_for("tunnel-started", "\"t1\"", 100ms));
}

TEST_F(TunnelLifecycle, BindRules) {
  struct Case {
    const char* local_host;
    std::string listens;  // as ss shows it; {} stands for the port
    bool warned;
  } cases[] = {
      {"", "127.0.0.1:{}", false},     {"::1", "[::1]:{}", false},  {"[::1]", "[::1]:{}", false},
      {"localhost", "127.0.0.1:{}", false}, {"0.0.0.0", "0.0.0.0:{}", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.local_host);
    const std::string id = "b" + std::to_string(++n);
    // Free at every address: a port free only on the case's own could be another test's on
    // the other family, and `ss` would show that listener.
    const std::uint16_t port = free_port_everywhere();
    ASSERT_TRUE(tunnel_create(config(id, TunnelType::Dynamic, c.local_host, port)));
    ASSERT_TRUE(events.wait_for("tunnel-started", "\"" + id + "\"")) << log.text();
    std::string expected = c.listens;
    // Swaps the two characters of the placeholder for the port: with port 40000, "[::1]:{}"
    // becomes "[::1]:40000". Each case needs the placeholder, since replace throws when find
    // returns npos.
    expected.replace(expected.find("{}"), 2, std::to_string(port));
    EXPECT_EQ(listening_on(port), expected);
    // The log is read once, without waiting, so a warning has to be written before tunnel-started
    // is seen.
    EXPECT_EQ(log.text().find("[tunnel:" + id + "] 监听地址") != std::string::npos, c.warned) << log.text();
    ASSERT_TRUE(run_sync(tunnel_stop(id)));
  }
}

TEST_F(TunnelLifecycle, SessionEndStopsItsTunnelsOnly) {
  for (const char* id : {"l", "d", "r"}) {
    const auto type = id[0] == 'l' ? TunnelType::Local : id[0] == 'd' ? TunnelType::Dynamic : TunnelType::Remote;
    ASSERT_TRUE(tunnel_create(config(id, type, "127.0.0.1", free_port())));
    ASSERT_TRUE(events.wait_for("tunnel-started", std::string("\"") + id + "\""));
  }
  // A session made later under the same identifier keeps its own tunnel.
  sessions.add("s1", 2);
  // The second add replaced the map entry for "s1" with generation 2, so this tunnel belongs to
  // the newer session while the three before it belong to generation 1.
  ASSERT_TRUE(tunnel_create(config("new", TunnelType::Http, "127.0.0.1", free_port())));
  ASSERT_TRUE(events.wait_for("tunnel-started", "\"new\""));
  // Session id and generation must both match. Stopping by id alone would take "new" down too.
  run_sync(stop_session_tunnels("s1", 1));
  for (const char* id : {"l", "d", "r"}) EXPECT_TRUE(events.wait_for("tunnel-stopped", std::string("\"") + id + "\"")) << id;
  EXPECT_TRUE(tunnel_get("new"));
  EXPECT_EQ(tunnel_list("s1").size(), 1u);
}

TEST_F(TunnelLifecycle, StoppingKeepsConnectionsThatAreRelaying) {
  const std::uint16_t echo = free_port();
  // The fork option matters: wait_listening makes a connection of its own, and without fork that
  // probe would use up the only one socat serves.
  Child socat({"socat", "TCP-LISTEN:" + std::to_string(echo) + ",bind=127.0.0.1,reuseaddr,fork", "EXEC:cat"}, "/dev/null");
  ASSERT_TRUE(wait_listening(echo));
  const std::uint16_t port = free_port();
  auto c = config("t1", TunnelType::Local, "127.0.0.1", port);
  c.remote_port = echo;
  ASSERT_TRUE(tunnel_create(c));
  ASSERT_TRUE(events.wait_for("tunnel-started", "\"t1\""));
  asio::io_context io;
  ip::tcp::socket client(io);
  client.connect({ip::make_address("127.0.0.1"), port});
  auto entry = find_tunnel("t1");
  // The kernel completes a connect before the tunnel accepts it. Waiting until the session has
  // seen a channel request proves the client was accepted; otherwise the stop could come first and
  // drop it.
  for (int i = 0; i < 500 && session->opens().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(run_sync(tunnel_stop("t1")));
  ASSERT_TRUE(events.wait_for("tunnel-stopped", "\"t1\""));
  asio::write(client, asio::buffer("after stop", 10));
  // Closes only the sending half, so the echo can still come back through the relay after the
  // tunnel has stopped.
  client.shutdown(ip::tcp::socket::shutdown_send);
  std::string echoed(10, '\0');
  asio::read(client, asio::buffer(echoed));
  EXPECT_EQ(echoed, "after stop");
  // New clients are no longer accepted.
  ip::tcp::socket late(io);
  boost::system::error_code ec;
  late.connect({ip::make_address("127.0.0.1"), port}, ec);
  EXPECT_TRUE(ec);
}

// ---- remote tunnels --------------------------------------------------------------------------

TEST_F(TunnelLifecycle, RemoteTunnels) {
  // Must lie below the 600 ms delay of the last case, so that the tunnel gives up before the grant
  // arrives. TearDown restores the defaults.
  tunnel_limits().remote_reply = 200ms;
  struct Case {
    const char* name;
    std::uint16_t remote_port;
    // The session's answer: a port number, or nullopt for a refusal. A granted 0 means the
    // requested port stands, so the second case registers 40002.
    std::optional<std::uint16_t> grant;
    std::chrono::milliseconds delay;
    const char* error;                   // the tunnel-error text, or nullptr when it starts
    std::vector<std::string> requests;   // what the session saw, in order (after the stop)
  } cases[] = {
      {"port 0 takes the server's port", 0, 40001, 0ms, nullptr,
       {"tcpip-forward 127.0.0.1:0", "register 127.0.0.1:40001 -> 127.0.0.1:8080", "unregister 127.0.0.1:40001",
        "cancel-tcpip-forward 127.0.0.1:40001"}},
      {"a fixed port stays", 40002, 0, 0ms, nullptr,
       {"tcpip-forward 127.0.0.1:40002", "register 127.0.0.1:40002 -> 127.0.0.1:8080", "unregister 127.0.0.1:40002",
        "cancel-tcpip-forward 127.0.0.1:40002"}},
      {"refused", 40003, std::nullopt, 0ms, "请求远程转发失败: 请求远程端口转发失败: The request was rejected by the other party",
       {"tcpip-forward 127.0.0.1:40003"}},
      {"granted too late is cancelled", 0, 40004, 600ms, "等待 SSH 通道响应超时",
       {"tcpip-forward 127.0.0.1:0", "cancel-tcpip-forward 127.0.0.1:40004"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new session per case starts with an empty request record, which lets the whole sequence be
    // compared. Its answers are set before the tunnel is created, because the request reads them
    // when it arrives.
    auto s = sessions.add("s1");
    s->grant_port = c.grant;
    s->grant_delay = c.delay;
    const std::string id = "r" + std::to_string(++n);
    ASSERT_TRUE(tunnel_create({id, "s1", TunnelType::Remote, "127.0.0.1", 8080, "127.0.0.1", c.remote_port, ""}));
    if (c.error) {
      ASSERT_TRUE(events.wait_for("tunnel-error", c.error));
      EXPECT_TRUE(gone(id));
    } else {
      ASSERT_TRUE(events.wait_for("tunnel-started", "\"" + id + "\""));
      EXPECT_EQ(tunnel_get(id)->status, TunnelStatus::Running);
      ASSERT_TRUE(run_sync(tunnel_stop(id)));
      ASSERT_TRUE(events.wait_for("tunnel-stopped", "\"" + id + "\""));
    }
    // The last request can come after the event: in the late case the tunnel fails at about 200
    // ms, but the cancel can follow only once the grant arrives at 600 ms. Hence the wait of up to
    // 2 s.
    for (int i = 0; i < 200 && s->events().size() < c.requests.size(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(s->events(), c.requests);
  }
  // No session: no request at all.
  sessions.remove("s1");
  // A live session under another id would record a request sent to the wrong place.
  auto s = sessions.add("other");
  ASSERT_FALSE(tunnel_create({"r9", "s1", TunnelType::Remote, "127.0.0.1", 8080, "0.0.0.0", 0, ""}));
  EXPECT_TRUE(s->events().empty());
}

TEST_F(TunnelLifecycle, RemoteTunnelOnAnOpenServerAddressIsLogged) {
  ASSERT_TRUE(tunnel_create({"r1", "s1", TunnelType::Remote, "127.0.0.1", 8080, "0.0.0.0", 0, ""}));
  ASSERT_TRUE(events.wait_for("tunnel-started", "\"r1\""));
  EXPECT_TRUE(log.wait_for("warning [tunnel:r1] 远程监听地址 \"0.0.0.0\" 不是回环地址"));
}

// A forwarded connection: the test plays the SSH server's side of the channel.
TEST_F(TunnelLifecycle, RemoteForwardRelay) {
  // The relay logs to a different target from the fixture's capture, so it needs its own, in place
  // before the first relay starts.
  LogCapture client_log{kClientLog};
  const std::uint16_t echo = free_port();
  Child socat({"socat", "TCP-LISTEN:" + std::to_string(echo) + ",bind=127.0.0.1,reuseaddr,fork", "EXEC:cat"}, "/dev/null");
  ASSERT_TRUE(wait_listening(echo));
  // The probe socket is closed again on return, so a connect to this port is refused.
  const std::uint16_t refused = free_port();
  for (const std::uint16_t target : {echo, refused}) {
    SCOPED_TRACE(target);
    asio::io_context io;
    ip::tcp::acceptor a(io, {ip::make_address("127.0.0.1"), 0});
    ip::tcp::socket server_side(io);
    // Connecting before accepting on one thread does not block, because the listening socket's
    // backlog completes the connection.
    server_side.connect(a.local_endpoint());
    // Shared with the channel, so the count can still be read after the relay has destroyed its
    // stream.
    auto closes = std::make_shared<std::atomic<int>>(0);
    // The channel's socket runs on the shared runtime, as the relay's own does.
    auto channel = std::make_unique<TcpChannelStream>(a.accept(runtime::io()), closes);
    asio::co_spawn(runtime::io(), run_remote_forward_relay("", target, "s1", std::move(channel)), asio::detached);
    boost::system::error_code ec;
    // With the refused target the relay may close the channel before or during this write, so
    // errors go to ec instead of throwing.
    asio::write(server_side, asio::buffer("forwarded", 9), ec);
    server_side.shutdown(ip::tcp::socket::shutdown_send, ec);
    std::string back;
    char buf[64];
    for (;;) {
      // Any error ends the loop, since a closed channel may show up as end of file or as a reset.
      const std::size_t k = server_side.read_some(asio::buffer(buf), ec);
      if (ec) break;
      back.append(buf, k);
    }
    // The peer can see the end of the data before the relay calls close_channel, so the count is
    // polled for up to 2 s.
    for (int i = 0; i < 200 && closes->load() == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(closes->load(), 1);  // CLOSE on the channel, whatever happened
    if (target == echo) {
      EXPECT_EQ(back, "forwarded");
      EXPECT_TRUE(client_log.wait_for("[ssh:s1] 远程转发: 连接结束 (local->remote=9B, remote->local=9B)"));
    } else {
      EXPECT_EQ(back, "");
      EXPECT_TRUE(client_log.wait_for("[ssh:s1] 远程转发连接处理失败: 无法连接到本地 127.0.0.1:" + std::to_string(refused) +
                                      ": Connection refused"));
    }
  }
}

}  // namespace
}  // namespace marvolt::session::ssh::tunnel
