// Tunnels and X11 forwarding on a real terminal session: the program's own session task
// logs in to Debian's sshd, and the tunnels, forwarded channels and X11 channels go through
// that session's request queue and its connection's handler.

#include "commands/store_test_support.hpp"
#include "session/ssh/connection_test_support.hpp"
#include "session/ssh/hostkey.hpp"
#include "session/ssh/live_tunnels.hpp"
#include "session/ssh/session_registry.hpp"
#include "session/ssh/session_task.hpp"
#include "session_login_support.hpp"
#include "session/ssh/tunnel/connections.hpp"
#include "session/ssh/tunnel/registry.hpp"
#include "session/ssh/tunnel/tunnel.hpp"
#include "session/ssh/tunnel/tunnel_test_support.hpp"
#include "session/ssh/x11/x11_auth.hpp"
#include "session/ssh/x11/x_server.hpp"
#include "session/ssh/x11/xvfb_test_support.hpp"
#include "auth_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

#include <csignal>
#include <random>

namespace marvolt::session::ssh {
namespace {

namespace tn = tunnel;
namespace ts = tunnel::testing_support;
using sshtest::Server;
using testing::EventRecorder;
using testing::RecordedEvent;
using testing::run_async;
using namespace std::chrono_literals;
using models::TunnelType;

using testing_login::login_user;
using testing_login::trust;

bool named(const RecordedEvent& e, std::string_view name, std::string_view key, std::string_view value) {
  if (e.name != name || !e.payload.is_object()) return false;
  const auto* v = e.payload.as_object().if_contains(key);
  return v && v->is_string() && v->as_string() == value;
}

class LiveTunnels : public commands::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    install_live_tunnels();
  }
  // A session of the program on `sshd`, ready.
  void open(const Server& sshd, const std::string& id, std::optional<std::string> remote_shell = std::nullopt,
            bool x11 = false, std::vector<models::JumpHostInfo> hops = {}) {
    trust(sshd);
    SshStartParams p;
    p.jump_hosts = std::move(hops);
    p.id = id;
    p.host = "127.0.0.1";
    p.port = sshd.port();
    p.username = login_user();
    p.password = sshd.password();
    p.cols = 80;
    p.rows = 24;
    p.timeout_connect_secs = 3;
    p.timeout_auth_secs = 10;
    p.remote_shell = std::move(remote_shell);
    p.x11_forward_enabled = x11;
    auto started = run_async(start_ssh_session(std::move(p)), 30s);
    ASSERT_TRUE(started && *started);
    ASSERT_TRUE(events.wait_for(
        [&](const RecordedEvent& e) {
          return named(e, "ssh-progress", "id", id) && e.payload.at("step").as_string() == "ready";
        },
        20s))
        << fmt::format("{}", fmt::join(events.errors(id), "\n"));
  }
  std::uint16_t tunnel(const std::string& id, const std::string& session, TunnelType type,
                       const std::string& remote_host = "", std::uint16_t remote_port = 0,
                       std::uint16_t local_port = 0) {
    const std::uint16_t port = local_port ? local_port : ts::free_port();
    auto info = tn::tunnel_create({id, session, type, "127.0.0.1", port, remote_host, remote_port, id});
    EXPECT_TRUE(info) << info.error();
    EXPECT_TRUE(events.wait_for([&](const RecordedEvent& e) { return named(e, "tunnel-started", "tunnel_id", id); }, 20s))
        << id;
    return port;
  }
  bool stopped(const std::string& id) {
    return events.wait_for([&](const RecordedEvent& e) { return named(e, "tunnel-stopped", "tunnel_id", id); }, 20s);
  }
  // A recording HTTP server (tests/fixtures/tunnel/record_server.py) on `address`; what it
  // read comes back from requests().
  std::uint16_t record_server(const std::string& name, const char* address = "127.0.0.1") {
    const std::uint16_t port = ts::free_port(address);
    children.push_back(std::make_unique<ts::Child>(
        std::vector<std::string>{"python3", MARVOLT_SOURCE_DIR "/tests/fixtures/tunnel/record_server.py",
                                 std::to_string(port), (dir / (name + ".jsonl")).string(), name, address},
        dir / (name + ".out")));
    EXPECT_TRUE(ts::wait_listening(port, address));
    return port;
  }
  std::string requests(const std::string& name) { return ts::read_file(dir / (name + ".jsonl")); }
  // The targets a recording server was asked for, one a line.
  std::string targets(const std::string& name) {
    std::string out;
    std::istringstream lines(requests(name));
    for (std::string line; std::getline(lines, line);) {
      const auto at = line.find("\"target\": \"") + 11;
      out += line.substr(at, line.find('"', at) - at) + "\n";
    }
    return out;
  }
  std::uint16_t echo_server() {
    const std::uint16_t port = ts::free_port();
    children.push_back(std::make_unique<ts::Child>(
        std::vector<std::string>{"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork", "EXEC:cat"},
        dir / ("socat" + std::to_string(port) + ".out")));
    EXPECT_TRUE(ts::wait_listening(port));
    return port;
  }

  EventRecorder events;
  ts::TempDir dir;
  std::vector<std::unique_ptr<ts::Child>> children;
};

TEST_F(LiveTunnels, LocalDynamicAndRemoteForwardsCarryTrafficAndEndWithTheSession) {
  Server sshd(Server::Kind::OpenSsh);
  ASSERT_TRUE(sshd.ok());
  { std::ofstream(dir / "page.txt") << std::string(300'000, 'q'); }
  const std::uint16_t http = ts::free_port();
  ts::Child web({"python3", "-m", "http.server", std::to_string(http), "--bind", "127.0.0.1", "--directory",
                 dir.path().string()},
                dir / "web.log");
  const std::uint16_t echo = ts::free_port();
  ts::Child cat({"socat", "TCP-LISTEN:" + std::to_string(echo) + ",bind=127.0.0.1,reuseaddr,fork", "EXEC:cat"},
                dir / "socat.log");
  ASSERT_TRUE(ts::wait_listening(http) && ts::wait_listening(echo));
  const std::string id = "live-tunnels";
  open(sshd, id);

  const auto local = tunnel("l", id, TunnelType::Local, "127.0.0.1", http);
  const auto socks = tunnel("d", id, TunnelType::Dynamic);
  for (const std::string& url : {fmt::format("http://127.0.0.1:{}/page.txt", local),
                                 fmt::format("--socks5-hostname 127.0.0.1:{} http://localhost:{}/page.txt", socks, http)}) {
    SCOPED_TRACE(url);
    const auto r = ts::run_command("curl -sS --max-time 30 " + url);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, std::string(300'000, 'q'));
  }
  // Half-close through a local forward to an echo: everything comes back, then the end.
  const auto to_echo = tunnel("e", id, TunnelType::Local, "127.0.0.1", echo);
  ts::run_command("head -c 2000000 /dev/urandom > " + (dir / "in").string());
  const auto nc = ts::run_command(fmt::format("nc -N 127.0.0.1 {} < {} > {}", to_echo, (dir / "in").string(),
                                              (dir / "out").string()));
  ASSERT_EQ(nc.status, 0) << nc.output;
  EXPECT_EQ(ts::read_file(dir / "out"), ts::read_file(dir / "in"));

  // A remote forward: the server listens, its connections come back to the echo here.
  const std::uint16_t remote = ts::free_port();
  tunnel("r", id, TunnelType::Remote, "127.0.0.1", remote, echo);
  ASSERT_TRUE(ts::wait_listening(remote));
  const auto back = ts::run_command(fmt::format("printf ping | nc -N 127.0.0.1 {}", remote));
  EXPECT_EQ(back.output, "ping");

  // The session's end stops all four and frees their ports.
  ASSERT_TRUE(ssh_close(id));
  for (const char* t : {"l", "d", "e", "r"}) EXPECT_TRUE(stopped(t)) << t;
  for (int i = 0; i < 200 && ts::run_command(fmt::format("ss -ltnH 'sport = :{}'", local)).output.size(); ++i)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ts::run_command(fmt::format("ss -ltnH 'sport = :{}'", local)).output, "");
  EXPECT_FALSE(tn::find_tunnel("l"));
}

// A session that reaches its server through two jump hosts: a local forward on it carries
// every byte both ways, and it ends with the chain.
TEST_F(LiveTunnels, ALocalForwardThroughTwoJumpHostsCarriesEveryByteAndEndsWithTheChain) {
  // The target logs the channels it opens (debug1).
  Server hop1(Server::Kind::OpenSsh), hop2(Server::Kind::OpenSsh), target(Server::Kind::OpenSsh, {"-o", "LogLevel=DEBUG1"});
  ASSERT_TRUE(hop1.ok() && hop2.ok() && target.ok());
  trust(hop1), trust(hop2);
  const std::uint16_t echo = ts::free_port();
  ts::Child cat({"socat", "TCP-LISTEN:" + std::to_string(echo) + ",bind=127.0.0.1,reuseaddr,fork", "EXEC:cat"},
                dir / "socat.log");
  ASSERT_TRUE(ts::wait_listening(echo));
  const std::string id = "live-jump-tunnel";
  open(target, id, std::nullopt, false,
       {{"h1", "Hop1", "127.0.0.1", hop1.port(), login_user(), "PASSWORD", hop1.password(), {}, {}, {}},
        {"h2", "Hop2", "127.0.0.1", hop2.port(), login_user(), "PASSWORD", hop2.password(), {}, {}, {}}});
  ASSERT_TRUE(events.wait_for(
      [&](const RecordedEvent& e) {
        return named(e, "ssh-progress", "id", id) &&
               e.payload.at("message").as_string() == fmt::format("[SSH] ✓ 通过跳板机连接成功: 127.0.0.1:{}", target.port());
      },
      1s));

  const auto port = tunnel("j", id, TunnelType::Local, "127.0.0.1", echo);
  const auto made = ts::run_command("head -c 4000000 /dev/urandom > " + (dir / "in").string());
  ASSERT_EQ(made.status, 0) << made.output;
  const auto nc = ts::run_command(
      fmt::format("nc -N 127.0.0.1 {} < {} > {}", port, (dir / "in").string(), (dir / "out").string()));
  ASSERT_EQ(nc.status, 0) << nc.output;
  const std::string sent = ts::read_file(dir / "in");
  ASSERT_EQ(sent.size(), 4'000'000u);
  EXPECT_TRUE(ts::read_file(dir / "out") == sent) << "came back: " << ts::read_file(dir / "out").size() << " bytes";
  // The target's sshd opened the forward's channel.
  EXPECT_NE(target.log().find(fmt::format("target 127.0.0.1 port {}", echo)), std::string::npos) << target.log();

  // The second hop's connection dies: the session ends, and with it the tunnel.
  const auto pids = sshtest::sshd_connection_processes(hop2.path("sshd.pid"));
  ASSERT_FALSE(pids.empty());
  for (int pid : pids) ::kill(pid, SIGKILL);
  EXPECT_TRUE(stopped("j"));
  EXPECT_FALSE(tn::find_tunnel("j"));
}

// SOCKS5 and HTTP proxy clients through the session to servers here: every request reaches
// the server it names, and only that one.
TEST_F(LiveTunnels, ProxyClientsReachTheirOwnServersThroughSshd) {
  // sshd logs the target of every direct-tcpip channel (debug1).
  Server sshd(Server::Kind::OpenSsh, {"-o", "LogLevel=DEBUG1"});
  ASSERT_TRUE(sshd.ok());
  const std::uint16_t a = record_server("a");
  const std::uint16_t b = record_server("b");
  const std::uint16_t v6 = record_server("v6", "::1");
  const auto key = dir / "key.pem";
  const auto cert = dir / "cert.pem";
  ASSERT_EQ(ts::run_command("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -days 1 -keyout " +
                            key.string() + " -out " + cert.string())
                .status,
            0);
  const std::uint16_t tls = ts::free_port();
  ts::Child s_server({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(tls), "-cert", cert.string(), "-key",
                      key.string(), "-www"},
                     dir / "s_server.out");
  ASSERT_TRUE(ts::wait_listening(tls));
  ts::run_command("head -c 200000 /dev/urandom | base64 > " + (dir / "upload").string());
  const auto upload = ts::read_file(dir / "upload");
  const std::string id = "live-proxies";
  open(sshd, id);
  const std::string socks = fmt::format(" 127.0.0.1:{} ", tunnel("d", id, TunnelType::Dynamic));
  const std::string proxy = fmt::format("-x http://127.0.0.1:{} ", tunnel("h", id, TunnelType::Http));
  const std::string sa = fmt::format("http://127.0.0.1:{}", a);
  const std::string sb = fmt::format("http://127.0.0.1:{}", b);
  struct Case {
    const char* name;
    std::string args;
    std::string answer;  // exactly; for TLS, a part of it
    std::string target;  // as sshd logs the channel's target
  } cases[] = {
      {"SOCKS5 to IPv4", "--socks5" + socks + sa + "/s4", "a /s4 0", fmt::format("target 127.0.0.1 port {}", a)},
      {"SOCKS5 to [::1]", "--socks5" + socks + fmt::format("http://[::1]:{}/s6", v6), "v6 /s6 0",
       fmt::format("target ::1 port {}", v6)},
      // The name travels to the proxy, which resolves it (IPv4 first).
      {"SOCKS5 with a name", "--socks5-hostname" + socks + fmt::format("http://localhost:{}/sn", b), "b /sn 0",
       fmt::format("target 127.0.0.1 port {}", b)},
      {"HTTP GET", proxy + sa + "/get", "a /get 0", fmt::format("target 127.0.0.1 port {}", a)},
      {"one run to two servers", proxy + sa + "/one " + sb + "/two", "a /one 0b /two 0",
       fmt::format("target 127.0.0.1 port {}", b)},
      {"chunked POST", proxy + "-H 'Transfer-Encoding: chunked' --data-binary @" + (dir / "upload").string() + " " + sa + "/up",
       "a /up " + std::to_string(upload.size()), fmt::format("target 127.0.0.1 port {}", a)},
      {"CONNECT to TLS", "-k -p " + proxy + fmt::format("https://127.0.0.1:{}/", tls), "Ciphers supported in s_server binary",
       fmt::format("target 127.0.0.1 port {}", tls)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = ts::run_command("curl -sS --max-time 30 " + c.args);
    ASSERT_EQ(r.status, 0) << r.output;
    if (std::string_view(c.name) == "CONNECT to TLS") {
      EXPECT_NE(r.output.find(c.answer), std::string::npos) << r.output;
    } else {
      EXPECT_EQ(r.output, c.answer);
    }
    EXPECT_NE(sshd.log().find(c.target), std::string::npos);
  }
  // Each server saw its own requests and nothing else: the kept-alive connection of the run
  // to two servers carried no request of one to the other.
  EXPECT_EQ(targets("a"), "/s4\n/get\n/one\n/up\n");
  EXPECT_EQ(targets("b"), "/sn\n/two\n");
  EXPECT_EQ(targets("v6"), "/s6\n");
  // Upstream, the proxied requests ask to close and carry no proxy header.
  EXPECT_NE(requests("a").find("[\"Connection\", \"close\"]"), std::string::npos);
  EXPECT_EQ(requests("a").find("Proxy-"), std::string::npos);
}

// The server's rules on forwarding: a local forward's target outside PermitOpen and a remote
// forward's port outside PermitListen are refused, and the user is told; the permitted ones work.
TEST_F(LiveTunnels, ServerRulesRefuseAForwardTargetAndAListenPort) {
  ts::LogCapture log{tn::kTunnelLog};
  const std::uint16_t permitted = echo_server();
  const std::uint16_t other = echo_server();
  const std::uint16_t listen_ok = ts::free_port();
  const std::uint16_t listen_no = ts::free_port();
  Server sshd(Server::Kind::OpenSsh, {"-o", fmt::format("PermitOpen=127.0.0.1:{}", permitted), "-o",
                                      fmt::format("PermitListen={}", listen_ok)});
  ASSERT_TRUE(sshd.ok());
  const std::string id = "live-server-rules";
  open(sshd, id);
  const auto to_permitted = tunnel("ok", id, TunnelType::Local, "127.0.0.1", permitted);
  const auto to_other = tunnel("no", id, TunnelType::Local, "127.0.0.1", other);
  struct Case {
    const char* name;
    std::uint16_t port;
    std::string back;    // what nc reads
    std::string logged;  // the tunnel's log line, when refused
  } locals[] = {
      {"a permitted target", to_permitted, "ping", ""},
      {"a target outside PermitOpen", to_other, "",
       "[tunnel:no] 连接处理失败: 打开隧道通道失败: 127.0.0.1: 打开隧道通道失败: Failed to open channel "
       "(AdministrativelyProhibited)"},
  };
  for (const auto& c : locals) {
    SCOPED_TRACE(c.name);
    const auto r = ts::run_command(fmt::format("printf ping | nc -N -w 10 127.0.0.1 {}", c.port));
    EXPECT_EQ(r.output, c.back);
    if (!c.logged.empty()) EXPECT_TRUE(log.wait_for(c.logged)) << log.text();
  }
  // A remote forward on the permitted port listens there; on another, the tunnel fails with
  // the server's refusal.
  tunnel("r-ok", id, TunnelType::Remote, "127.0.0.1", listen_ok, permitted);
  ASSERT_TRUE(ts::wait_listening(listen_ok));
  EXPECT_EQ(ts::run_command(fmt::format("printf ping | nc -N -w 10 127.0.0.1 {}", listen_ok)).output, "ping");
  ASSERT_TRUE(tn::tunnel_create({"r-no", id, TunnelType::Remote, "127.0.0.1", permitted, "127.0.0.1", listen_no, "r-no"}));
  EXPECT_TRUE(events.wait_for(
      [&](const RecordedEvent& e) {
        return named(e, "tunnel-error", "tunnel_id", "r-no") &&
               e.payload.at("error").as_string() ==
                   "请求远程转发失败: 请求远程端口转发失败: The request was rejected by the other party";
      },
      20s))
      << fmt::format("{}", fmt::join(events.errors(id), "\n"));
  EXPECT_FALSE(tn::find_tunnel("r-no"));
  EXPECT_EQ(ts::run_command(fmt::format("ss -ltnH 'sport = :{}'", listen_no)).output, "");
}

TEST_F(LiveTunnels, ATunnelOnAnUnknownSessionIsRefused) {
  auto info = tn::tunnel_create({"x", "no-such-session", TunnelType::Local, "127.0.0.1", ts::free_port(), "127.0.0.1", 80, "x"});
  EXPECT_FALSE(info);
}

// Xvfb with access control as the local display (its socket, or TCP), and sshd with X11
// forwarding whose xauth keeps the forwarded cookies in a file of the test, not in
// ~/.Xauthority.
struct X11Peers {
  X11Peers(const std::filesystem::path& dir, bool tcp)
      : xvfb(dir, tcp), remote_auth((dir / "remote.auth").string()), wrapper((dir / "xauth").string()) {
    display = (tcp ? "127.0.0.1:" : ":") + std::to_string(xvfb.display());
    target = tcp ? fmt::format("127.0.0.1:{}", 6000 + xvfb.display()) : xvfb.socket();
    setenv("DISPLAY", display.c_str(), 1);
    setenv("XAUTHORITY", xvfb.auth().c_str(), 1);
    { std::ofstream(wrapper) << "#!/bin/sh\nexec /usr/bin/xauth -f " << remote_auth << " \"$@\"\n"; }
    ::chmod(wrapper.c_str(), 0755);
    // The first forwarded display is picked at random: sshd servers of tests running at the
    // same time then do not race for the same display ports.
    std::random_device random;
    const int offset = std::uniform_int_distribution<int>(100, 899)(random);
    sshd.emplace(Server::Kind::OpenSsh,
                 std::vector<std::string>{"-o", "X11Forwarding=yes", "-o", fmt::format("X11DisplayOffset={}", offset),
                                          "-o", "XAuthLocation=" + wrapper});
  }
  ~X11Peers() {
    unsetenv("DISPLAY");
    unsetenv("XAUTHORITY");
  }
  x11::testing_support::Xvfb xvfb;
  std::string remote_auth;
  std::string wrapper;
  std::string display;  // $DISPLAY here
  std::string target;   // where the relays connect
  std::optional<Server> sshd;
};

bool have_x11_programs() {
  return ts::have_program("Xvfb") && ts::have_program("xdpyinfo") && ts::have_program("xwininfo");
}

TEST_F(LiveTunnels, X11ProgramsOnTheServerReachXvfbOnlyWithTheSessionsCookie) {
  if (!have_x11_programs()) GTEST_SKIP() << "xvfb and x11-utils are needed";
  X11Peers x(dir.path(), false);
  ASSERT_GT(x.xvfb.display() + 1, 0u);
  ASSERT_TRUE(x.sshd->ok());
  const auto out = (dir / "x.out").string();
  // Through the forwarded display with the session's cookie, then one more client: the
  // untrusted cookie is single-connection, so the second is refused by the server.
  const std::string script = fmt::format(
      "export XAUTHORITY={0}; xdpyinfo > {1} 2>&1; echo status=$? >> {1}; "
      "xdpyinfo >> {1}.second 2>&1; echo status=$? >> {1}.second; "
      "xauth -f {0} list > {1}.cookie; sleep 1",
      x.remote_auth, out);
  const std::string id = "live-x11";
  open(*x.sshd, id, script, true);
  EXPECT_TRUE(events.wait_for(
      [&](const RecordedEvent& e) {
        return named(e, "ssh-progress", "id", id) &&
               std::string_view(e.payload.at("message").as_string()).starts_with("[X11] 检测到本地 X Server: Xvfb");
      },
      1s));
  // This test's own Xvfb, not another one running beside it.
  EXPECT_TRUE(events.wait_for(
      [&](const RecordedEvent& e) {
        return named(e, "ssh-progress", "id", id) &&
               std::string_view(e.payload.at("message").as_string()) == "[X11] 本地转发目标: " + x.xvfb.socket();
      },
      1s))
      << fmt::format("{}", fmt::join(events.errors(id), "\n"));
  for (int i = 0; i < 1000 && ts::read_file(out + ".second").find("status=") == std::string::npos; ++i)
    std::this_thread::sleep_for(20ms);
  ASSERT_NE(ts::read_file(out + ".second").find("status="), std::string::npos) << ts::read_file(out);
  const std::string first = ts::read_file(out);
  EXPECT_NE(first.find("name of display"), std::string::npos) << first;
  EXPECT_NE(first.find("status=0"), std::string::npos) << first;
  EXPECT_EQ(ts::read_file(out + ".second").find("status=0"), std::string::npos) << ts::read_file(out + ".second");
  // The cookie the server holds is a fake one: not Xvfb's.
  const std::string real = ts::run_command("xauth -f " + x.xvfb.auth().string() + " list").output;
  const std::string fake = ts::read_file(out + ".cookie");
  ASSERT_NE(fake.find("MIT-MAGIC-COOKIE-1"), std::string::npos) << fake;
  const auto hex = [](const std::string& line) { return line.substr(line.rfind(' ') + 1, 32); };
  EXPECT_EQ(real.find(hex(fake)), std::string::npos);
}

boost::asio::awaitable<bool> send_to(SshSessionSender sender, SshSessionCommand command) {
  co_return co_await sender.send(std::move(command));
}
boost::asio::awaitable<std::optional<DoneOutcome>> answer_of(vaska::async::OneshotReceiver<DoneOutcome> reply) {
  co_return co_await reply.wait();
}

// Typed into the terminal of `id`.
bool type(const std::string& id, std::string text) {
  auto sender = lookup_session_sender(id);
  if (!sender) return false;
  return run_async(send_to(std::move(*sender), SshSessionCommand{SshSessionCommand::Write{std::move(text)}}), 10s)
      .value_or(false);
}

// Waits for the line "status=N" a command line below appends to its file.
std::string finished_output(const std::string& path) {
  for (int i = 0; i < 1000 && ts::read_file(path).find("status=") == std::string::npos; ++i)
    std::this_thread::sleep_for(20ms);
  return ts::read_file(path);
}

// X11 programs typed into an interactive shell and into its clone, with Xvfb on its socket
// and on TCP: the clone sends its own x11-req, so it has a display of its own, and both reach
// Xvfb.
TEST_F(LiveTunnels, X11ProgramsFromAShellAndFromItsCloneReachXvfb) {
  if (!have_x11_programs()) GTEST_SKIP() << "xvfb and x11-utils are needed";
  for (const bool tcp : {false, true}) {
    SCOPED_TRACE(tcp ? "TCP" : "socket");
    const auto here = dir / (tcp ? "tcp" : "socket");
    std::filesystem::create_directories(here);
    X11Peers x(here, tcp);
    ASSERT_TRUE(x.sshd->ok());
    const std::string id = tcp ? "live-x11-shell-tcp" : "live-x11-shell";
    open(*x.sshd, id, std::nullopt, true);
    EXPECT_TRUE(events.wait_for(
        [&](const RecordedEvent& e) {
          return named(e, "ssh-progress", "id", id) &&
                 std::string_view(e.payload.at("message").as_string()) == "[X11] 本地转发目标: " + x.target;
        },
        1s))
        << fmt::format("{}", fmt::join(events.errors(id), "\n"));
    const std::string clone_id = id + "-clone";
    {
      auto sender = lookup_session_sender(id);
      ASSERT_TRUE(sender);
      auto [tx, rx] = vaska::async::oneshot<DoneOutcome>();
      SshSessionCommand::Clone clone;
      clone.new_id = clone_id;
      clone.cols = 80;
      clone.rows = 24;
      clone.x11_forward_enabled = true;
      clone.reply = std::move(tx);
      ASSERT_TRUE(run_async(send_to(std::move(*sender), SshSessionCommand{std::move(clone)}), 10s).value_or(false));
      auto done = run_async(answer_of(std::move(rx)), 30s);
      ASSERT_TRUE(done && *done);
      ASSERT_TRUE(**done) << (**done).error();
    }
    struct Case {
      std::string session;
      std::string program;
      std::string shows;  // a line only the program's own output has
    } cases[] = {
        {id, "xdpyinfo", "name of display:"},
        {clone_id, "xwininfo -root", "(the root window)"},
    };
    std::vector<std::string> displays;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.session);
      const auto out = (here / (c.session + ".out")).string();
      ASSERT_TRUE(type(c.session, fmt::format("export XAUTHORITY={0}; echo display=$DISPLAY > {1}; {2} >> {1} 2>&1; "
                                              "echo status=$? >> {1}\r",
                                              x.remote_auth, out, c.program)));
      const std::string shown = finished_output(out);
      EXPECT_NE(shown.find(c.shows), std::string::npos) << shown;
      EXPECT_NE(shown.find("status=0"), std::string::npos) << shown;
      const auto at = shown.find("display=");
      ASSERT_NE(at, std::string::npos) << shown;
      displays.push_back(shown.substr(at, shown.find('\n', at) - at));
    }
    ASSERT_EQ(displays.size(), 2u);
    EXPECT_NE(displays[0], "display=");
    EXPECT_NE(displays[1], "display=");
    EXPECT_NE(displays[0], displays[1]);
    EXPECT_TRUE(ssh_close(clone_id));
    EXPECT_TRUE(ssh_close(id));
  }
}

}  // namespace
}  // namespace marvolt::session::ssh
