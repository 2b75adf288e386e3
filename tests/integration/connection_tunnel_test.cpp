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
            bool x11 = false) {
    trust(sshd);
    SshStartParams p;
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

  EventRecorder events;
  ts::TempDir dir;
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

TEST_F(LiveTunnels, ATunnelOnAnUnknownSessionIsRefused) {
  auto info = tn::tunnel_create({"x", "no-such-session", TunnelType::Local, "127.0.0.1", ts::free_port(), "127.0.0.1", 80, "x"});
  EXPECT_FALSE(info);
}

TEST_F(LiveTunnels, X11ProgramsOnTheServerReachXvfbOnlyWithTheSessionsCookie) {
  if (!ts::have_program("Xvfb") || !ts::have_program("xdpyinfo")) GTEST_SKIP() << "xvfb and x11-utils are needed";
  x11::testing_support::Xvfb xvfb(dir.path(), false);
  ASSERT_GT(xvfb.display() + 1, 0u);
  setenv("DISPLAY", (":" + std::to_string(xvfb.display())).c_str(), 1);
  setenv("XAUTHORITY", xvfb.auth().c_str(), 1);
  // The server side keeps its forwarded cookies in a file of the test, not in ~/.Xauthority.
  const auto remote_auth = (dir / "remote.auth").string();
  const auto wrapper = (dir / "xauth").string();
  { std::ofstream(wrapper) << "#!/bin/sh\nexec /usr/bin/xauth -f " << remote_auth << " \"$@\"\n"; }
  ::chmod(wrapper.c_str(), 0755);
  Server sshd(Server::Kind::OpenSsh, {"-o", "X11Forwarding=yes", "-o", "XAuthLocation=" + wrapper});
  ASSERT_TRUE(sshd.ok());
  const auto out = (dir / "x.out").string();
  // Through the forwarded display with the session's cookie, then one more client: the
  // untrusted cookie is single-connection, so the second is refused by the server.
  const std::string script = fmt::format(
      "export XAUTHORITY={0}; xdpyinfo > {1} 2>&1; echo status=$? >> {1}; "
      "xdpyinfo >> {1}.second 2>&1; echo status=$? >> {1}.second; "
      "xauth -f {0} list > {1}.cookie; sleep 1",
      remote_auth, out);
  const std::string id = "live-x11";
  open(sshd, id, script, true);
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
               std::string_view(e.payload.at("message").as_string()) == "[X11] 本地转发目标: " + xvfb.socket();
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
  const std::string real = ts::run_command("xauth -f " + xvfb.auth().string() + " list").output;
  const std::string fake = ts::read_file(out + ".cookie");
  ASSERT_NE(fake.find("MIT-MAGIC-COOKIE-1"), std::string::npos) << fake;
  const auto hex = [](const std::string& line) { return line.substr(line.rfind(' ') + 1, 32); };
  EXPECT_EQ(real.find(hex(fake)), std::string::npos);
  unsetenv("DISPLAY");
  unsetenv("XAUTHORITY");
}

}  // namespace
}  // namespace marvolt::session::ssh
