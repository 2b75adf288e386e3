// The connection routes of an SSH session against real peers on loopback: sshd reached
// directly, through tinyproxy (plain, with BasicAuth, behind stunnel for TLS to the proxy),
// microsocks and dante, and scripted peers for every way a proxy or a server can misbehave.

#include "session/ssh/connection_test_support.hpp"
#include "session/ssh/connection_plan.hpp"
#include "session/ssh/direct_route.hpp"
#include "session/ssh/proxy.hpp"
#include "ssh_support.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cstdlib>

namespace marvolt::session::ssh {
namespace {

namespace asio = boost::asio;
using testing::EventRecorder;
using testing::run_async;
using testing::FullAcceptQueue;
using testing::ScriptedPeer;
using Clock = std::chrono::steady_clock;

// The fixture macro must expand to a string literal, because the path is built by the compiler
// joining two adjacent literals.
std::string proxy_fixtures() { return MARVOLT_FIXTURES_DIR "/proxy"; }

// A proxy from Debian's packages with a throw-away configuration, stopped when released.
class Proxy {
 public:
  // Runs the start script in a fresh directory and takes its exit status as the verdict. The kind
  // goes into the shell command unquoted, so it has to be one plain word; the directory and extra
  // arguments are quoted.
  Proxy(const std::string& kind, std::vector<std::string> args = {}) {
    char tmpl[] = "/tmp/marvolt-proxy-XXXXXX";
    // mkdtemp replaces the X's in place, so the template must be a writable local array and not a
    // pointer to a literal.
    dir_ = ::mkdtemp(tmpl);
    port_ = sshtest::free_port();
    std::string cmd = proxy_fixtures() + "/start-proxy " + kind + " " + sshtest::shell_quote(dir_) + " " +
                      std::to_string(port_);
    for (auto& a : args) cmd += " " + sshtest::shell_quote(a);
    std::string out;
    ok_ = sshtest::run_shell(cmd + " 2>&1", &out) == 0;
    // A constructor cannot use ASSERT macros, which return from the function. The failure is
    // recorded with the script's output, stderr included, and the test goes on.
    if (!ok_) ADD_FAILURE() << kind << " did not start: " << out;
  }
  // The stop script is given the directory, so it runs before the directory is deleted. The
  // error_code overload keeps a failed removal from throwing out of the destructor.
  ~Proxy() {
    sshtest::run_shell(sshtest::fixtures() + "/stop " + sshtest::shell_quote(dir_));
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::uint16_t port() const { return port_; }
  bool ok() const { return ok_; }

 private:
  std::string dir_;
  std::uint16_t port_ = 0;
  bool ok_ = false;
};

// The test CA and certificates, made once; the program trusts the CA through OpenSSL's
// standard variable, as it would trust one added to the system's store.
const std::string& tls_dir() {
  // The initializer runs on the first call only, and later calls return the same directory. The
  // variable must be set before a TLS client loads its default trust store, so a test calls this
  // before its first TLS connection.
  static const std::string dir = [] {
    char tmpl[] = "/tmp/marvolt-tls-XXXXXX";
    std::string d = ::mkdtemp(tmpl);
    // EXPECT is used because ASSERT would need a lambda that returns void, while this one returns
    // the path.
    EXPECT_EQ(sshtest::run_shell(proxy_fixtures() + "/make-tls " + d + " 2>&1"), 0);
    ::setenv("SSL_CERT_FILE", (d + "/ca.pem").c_str(), 1);
    return d;
  }();
  return dir;
}

// Returns the account the tests run as, without the newline that id prints. The result is empty if
// the command prints nothing.
std::string login_user() {
  std::string out;
  sshtest::run_shell("id -un", &out);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Returns a factory and not a handler, so every call of it yields a new handler owned by the
// caller.
HandlerFactory accept_any() {
  return [] { return std::unique_ptr<vaska::Handler>(std::make_unique<sshtest::AcceptingHandler>()); };
}

// Library defaults with only the identification text replaced. The algorithm tests do not use
// this; they build theirs from a connect request.
std::shared_ptr<const vaska::Config> test_config() {
  auto c = vaska::default_client_config();
  c.client_id.text = "SSH-2.0-OpenSSH_8.9";
  return std::make_shared<const vaska::Config>(std::move(c));
}

// The defaults describe a failed run with an empty message, which is what a test sees when the run
// produced no result at all.
struct RouteRun {
  bool connected = false;
  RouteFailure failure;
  double seconds = 0;
};

// Target and settings are taken by value so that they live in the coroutine frame across
// suspensions. Only the outcome is kept: the connection itself is released when the coroutine
// ends, so no test holds a live session.
asio::awaitable<RouteRun> proxy_route(RouteTarget target, ProxySettings proxy) {
  auto r = co_await connect_proxy_route(target, proxy, test_config(), accept_any());
  RouteRun run;
  run.connected = r.has_value();
  if (!r) run.failure = r.error();
  co_return run;
}

RouteRun run_proxy_route(const RouteTarget& target, const ProxySettings& proxy) {
  const auto start = Clock::now();
  // The 60 seconds are an outer limit, well above the route timeouts of 2 to 10 seconds used here.
  // If it yields no value, the default RouteRun makes the test fail on its own checks.
  auto run = run_async(proxy_route(target, proxy), std::chrono::seconds(60)).value_or(RouteRun{});
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return run;
}

// Sends one sshd's handshake through each kind of proxy and checks the first and last progress
// lines. The extra ListenAddress is for the IPv6 check at the end; the table reaches the same
// server on 127.0.0.1.
TEST(ProxyRoute, RealProxiesCarryTheHandshake) {
  sshtest::Server sshd(sshtest::Server::Kind::OpenSsh, {"-o", "ListenAddress=::1"});
  ASSERT_TRUE(sshd.ok());
  // Called for its side effect: the CA variable is in place before any proxy starts or any
  // connection is made.
  tls_dir();
  Proxy tiny("tinyproxy");
  Proxy tiny_auth("tinyproxy", {"alice", "s3cret"});
  Proxy micro("microsocks");
  Proxy micro_auth("microsocks", {"bob", "pw-bob"});
  Proxy dante("dante");
  // The dante login uses the real account running the test, where the tinyproxy and microsocks
  // logins are made-up names.
  const std::string dante_user = login_user();
  Proxy dante_auth("dante", {dante_user, "pw-dante"});
  // stunnel is pointed at the port of the plain tinyproxy, so the HTTPS case is TLS up to stunnel
  // and an ordinary CONNECT behind it. Being declared later, it is also stopped before the
  // tinyproxy it forwards to.
  Proxy tls("stunnel", {std::to_string(tiny.port()), tls_dir() + "/server.pem", tls_dir() + "/server.key"});
  struct Case {
    const char* name;
    std::string type;
    std::uint16_t port;
    std::optional<std::string> user, password;
    std::string label;
  };
  // The type is the text as a user may have stored it, the label is what the route makes of it.
  // Case does not matter for HTTP, and "socks5h", "SOCKS4" and an empty type all end up as SOCKS5.
  const std::vector<Case> cases = {
      {"tinyproxy", "HTTP", tiny.port(), {}, {}, "HTTP"},
      {"tinyproxy in another case", "http", tiny.port(), {}, {}, "HTTP"},
      {"tinyproxy with BasicAuth", "Http", tiny_auth.port(), "alice", "s3cret", "HTTP"},
      {"TLS to the proxy", "https", tls.port(), {}, {}, "HTTPS"},
      {"microsocks", "SOCKS5", micro.port(), {}, {}, "SOCKS5"},
      {"microsocks with a password", "socks5h", micro_auth.port(), "bob", "pw-bob", "SOCKS5"},
      {"dante", "SOCKS4", dante.port(), {}, {}, "SOCKS5"},
      {"dante with a password", "", dante_auth.port(), dante_user, "pw-dante", "SOCKS5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EventRecorder events;
    // Events are looked up by this id, so each case needs its own.
    const std::string id = std::string("proxy-") + c.name;
    auto run = run_proxy_route({id, "127.0.0.1", sshd.port(), 10}, {c.type, "127.0.0.1", c.port, c.user, c.password});
    EXPECT_TRUE(run.connected) << run.failure.message;
    const auto progress = events.progress(id, "proxy");
    // Fatal on purpose, since front() and back() below are undefined on an empty vector.
    ASSERT_FALSE(progress.empty());
    // The opening line repeats the type as written and the closing line uses the label: the second
    // case starts with "http" and ends with "HTTP".
    EXPECT_EQ(progress.front(), fmt::format("[代理] 正在通过 {} 代理 (127.0.0.1:{}) 建立隧道...", c.type, c.port));
    EXPECT_EQ(progress.back(), fmt::format("[SSH] ✓ 通过 {} 代理连接成功: 127.0.0.1:{}", c.label, sshd.port()));
    EXPECT_TRUE(events.errors(id).empty());
    if (c.label == "SOCKS5" && c.user) {
      EXPECT_NE(std::find(progress.begin(), progress.end(), "[SOCKS5] 使用用户名/密码认证"), progress.end());
    }
  }

  // An IPv6 literal target goes in brackets and through the proxy, never resolved here.
  EventRecorder v6;
  auto run6 = run_proxy_route({"proxy-v6", "::1", sshd.port(), 10}, {"HTTP", "127.0.0.1", tiny.port(), {}, {}});
  EXPECT_TRUE(run6.connected) << run6.failure.message;
}

// Whatever the reason for the refusal, the same text must come back as the failure, as the last
// progress line and as the single error event.
TEST(ProxyRoute, RefusalsEndWithOneMessage) {
  sshtest::Server sshd(sshtest::Server::Kind::OpenSsh);
  ASSERT_TRUE(sshd.ok());
  Proxy tiny_auth("tinyproxy", {"alice", "s3cret"});
  // CONNECT is limited to port 1 here, which sshd does not use, so the request is answered with
  // 403 even though no login is asked for.
  Proxy tiny_port("tinyproxy", {"connect-port", "1"});
  Proxy micro_auth("microsocks", {"bob", "pw-bob"});
  Proxy tiny("tinyproxy");
  // Uses the certificate pair made for another name. Calling tls_dir() also makes the test CA
  // trusted, so this case is about the name.
  Proxy wrong_cert("stunnel", {std::to_string(tiny.port()), tls_dir() + "/wrong-name.pem",
                               tls_dir() + "/wrong-name.key"});
  struct Case {
    const char* name;
    ProxySettings proxy;
    // Only the start is compared, because the tail depends on the proxy: the BasicAuth cases stop
    // at "HTTP/1." and leave the minor version and status open.
    std::string error_start;
  };
  const std::string target = fmt::format("127.0.0.1:{}", sshd.port());
  // The 256-character user name is one more than a SOCKS5 length byte can hold. The last two cases
  // rely on nothing listening on port 1, and show that the HTTP and SOCKS5 routes word the same
  // refusal differently.
  const std::vector<Case> cases = {
      {"wrong BasicAuth", {"HTTP", "127.0.0.1", tiny_auth.port(), "alice", "nope"},
       fmt::format("[HTTP代理错误] 代理: 127.0.0.1:{} | 目标: {} | 错误: HTTP 代理返回错误状态码: HTTP/1.", tiny_auth.port(),
                   target)},
      {"no BasicAuth", {"HTTP", "127.0.0.1", tiny_auth.port(), {}, {}},
       fmt::format("[HTTP代理错误] 代理: 127.0.0.1:{} | 目标: {} | 错误: HTTP 代理返回错误状态码: HTTP/1.", tiny_auth.port(),
                   target)},
      {"ConnectPort refusal", {"HTTP", "127.0.0.1", tiny_port.port(), {}, {}},
       fmt::format("[HTTP代理错误] 代理: 127.0.0.1:{} | 目标: {} | 错误: HTTP 代理返回错误状态码: HTTP/1.1 403",
                   tiny_port.port(), target)},
      {"a certificate for another name", {"HTTPS", "127.0.0.1", wrong_cert.port(), {}, {}},
       fmt::format("[HTTPS代理错误] 代理: 127.0.0.1:{} | 目标: {} | 错误: TLS: certificate verify failed",
                   wrong_cert.port(), target)},
      {"SOCKS5 wrong password", {"SOCKS5", "127.0.0.1", micro_auth.port(), "bob", "nope"},
       fmt::format("[SOCKS5错误] 代理: 127.0.0.1:{} | 目标: {} | 错误: Password auth failure, code: ",
                   micro_auth.port(), target)},
      {"SOCKS5 without the password it wants", {"SOCKS5", "127.0.0.1", micro_auth.port(), {}, {}},
       fmt::format("[SOCKS5错误] 代理: 127.0.0.1:{} | 目标: {} | 错误: No acceptable auth methods", micro_auth.port(),
                   target)},
      {"SOCKS5 username too long", {"SOCKS5", "127.0.0.1", micro_auth.port(), std::string(256, 'u'), "p"},
       fmt::format("[SOCKS5错误] 代理: 127.0.0.1:{} | 目标: {} | 错误: Invalid auth values: username length should between "
                   "1 to 255",
                   micro_auth.port(), target)},
      {"HTTP proxy closed", {"HTTP", "127.0.0.1", 1, {}, {}},
       fmt::format("[HTTP代理错误] 代理: 127.0.0.1:1 | 目标: {} | 错误: Connection refused", target)},
      {"SOCKS5 proxy closed", {"SOCKS5", "127.0.0.1", 1, {}, {}},
       fmt::format("[SOCKS5错误] 代理: 127.0.0.1:1 | 目标: {} | 错误: Proxy server unreachable", target)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EventRecorder events;
    const std::string id = std::string("refused-") + c.name;
    auto run = run_proxy_route({id, "127.0.0.1", sshd.port(), 5}, c.proxy);
    ASSERT_FALSE(run.connected);
    EXPECT_TRUE(run.failure.message.starts_with(c.error_start)) << run.failure.message << "\n" << c.error_start;
    EXPECT_EQ(events.progress(id).back(), run.failure.message);
    EXPECT_EQ(events.errors(id), std::vector<std::string>{run.failure.message});
    // The route's timeout of 5 seconds plus 2 seconds of slack for a loaded machine.
    EXPECT_LT(run.seconds, 5.0 + 2.0);
  }
}

// Scripted HTTP proxies: each answers the CONNECT request with its script.
struct HttpScript {
  const char* name;
  std::string answer;  // sent after the request was read; then the peer holds or closes
  bool close_after = false;
  std::string error;  // empty: the tunnel stands
};

// Calls the HTTP tunnel function directly, below the route, so the expected errors lack the prefix
// naming proxy and target.
TEST(ProxyRoute, ScriptedHttpProxies) {
  const std::string head = "HTTP/1.1 200 OK\r\nX: ";
  // The head is 20 bytes, so the filler is 8192 - 20 - 4 = 8168 bytes, and with the closing CRLF
  // CRLF the header is exactly 8192 bytes, the largest accepted.
  const std::string exact = head + std::string(8192 - head.size() - 4, 'a') + "\r\n\r\n";
  // One filler byte more, 8193 in total, which must be rejected.
  const std::string over = head + std::string(8192 - head.size() - 3, 'a') + "\r\n\r\n";
  // Success is not tied to 200, as 204 also opens the tunnel. Bare LF does not end the header, so
  // that script fails only when the peer closes. "2OO" has letters for zeros, and 65536 is one
  // above the largest 16-bit value.
  const std::vector<HttpScript> scripts = {
      {"8192-byte header", exact, false, ""},
      {"8193-byte header", over, false, "代理响应头过大 (>8KB)"},
      {"LF-only lines, then close", "HTTP/1.1 200 OK\n\n", true, "代理服务器意外关闭了连接"},
      {"204", "HTTP/1.1 204 No Content\r\n\r\n", false, ""},
      {"407", "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", false,
       "HTTP 代理返回错误状态码: HTTP/1.1 407 Proxy Authentication Required"},
      {"bad status", "HTTP/1.1 2OO OK\r\n\r\n", false, "Invalid status code: 2OO"},
      {"status above 65535", "HTTP/1.1 65536 Big\r\n\r\n", false, "Invalid status code: 65536"},
      {"silence", "", false, "连接代理服务器超时 (2s)"},
  };
  for (const auto& s : scripts) {
    SCOPED_TRACE(s.name);
    // The peer's script writes this and the test reads it, both under the mutex. Both are declared
    // before the peer so that they outlive it, since its script holds references to them.
    std::string seen;
    std::mutex m;
    ScriptedPeer proxy([&](int fd) {
      auto req = ScriptedPeer::read_header(fd);
      {
        std::lock_guard lock(m);
        seen = req;
      }
      ScriptedPeer::write_all(fd, s.answer);
      // Holding the connection open matters: with a close instead, the silent script would end as
      // a closed connection and not as a timeout.
      if (s.close_after) ::shutdown(fd, SHUT_RDWR);
      else ScriptedPeer::hold(fd);
    });
    // The port is a parameter and not a capture: parameters are copied into the coroutine frame,
    // while captures stay in the lambda object and would dangle if it went away first.
    auto task = [](std::uint16_t port) -> asio::awaitable<std::string> {
      ProxySettings proxy{"HTTP", "127.0.0.1", port, "u", "p"};
      auto stream = co_await connect_via_http_proxy(proxy, false, 2, "::1", 22);
      // Success is reported as an empty string, which matches the empty error in the table.
      co_return stream ? std::string() : stream.error();
    };
    const auto start = Clock::now();
    auto error = run_async(task(proxy.port()));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, s.error);
    EXPECT_LT(seconds, 2.0 + 2.0);
    // Declared after the peer, so the lock is released before the peer is destroyed.
    std::lock_guard lock(m);
    // The request is compared byte for byte, header order included. The IPv6 target is bracketed
    // in both places, and "dTpw" is the Base64 form of "u:p".
    EXPECT_EQ(seen, "CONNECT [::1]:22 HTTP/1.1\r\nHost: [::1]:22\r\nProxy-Authorization: Basic dTpw\r\n"
                    "Proxy-Connection: Keep-Alive\r\n\r\n");
  }
}

// The timeout has to cover both waiting for the proxy and the SSH handshake behind it, and the
// message has to tell which stage ran out.
TEST(ProxyRoute, SilentPeersAreBounded) {
  // A SOCKS5 proxy that accepts and says nothing; an HTTP proxy that opens the tunnel to a
  // target that never speaks SSH.
  ScriptedPeer silent_socks([](int fd) { ScriptedPeer::hold(fd); });
  ScriptedPeer tunnel_to_nothing([](int fd) {
    ScriptedPeer::read_header(fd);
    ScriptedPeer::write_all(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
    ScriptedPeer::hold(fd);
  });
  struct Case {
    const char* name;
    ProxySettings proxy;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"SOCKS5 silence", {"SOCKS5", "127.0.0.1", silent_socks.port(), {}, {}},
       fmt::format("[SOCKS5错误] 代理: 127.0.0.1:{} | 目标: 10.9.9.9:22 | 错误: 连接超时(2s)", silent_socks.port())},
      {"handshake through the tunnel", {"HTTP", "127.0.0.1", tunnel_to_nothing.port(), {}, {}},
       fmt::format("[SSH握手错误] 代理: 127.0.0.1:{} | 目标: 10.9.9.9:22 | 错误: 连接超时(2s)",
                   tunnel_to_nothing.port())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EventRecorder events;
    auto run = run_proxy_route({"silent", "10.9.9.9", 22, 2}, c.proxy);
    EXPECT_FALSE(run.connected);
    EXPECT_EQ(run.failure.message, c.message);
    EXPECT_EQ(events.errors("silent"), std::vector<std::string>{c.message});
    // The lower bound shows that the run really waited for its 2 seconds and did not fail early;
    // it sits slightly below to tolerate timer rounding.
    EXPECT_GE(run.seconds, 1.9);
    EXPECT_LT(run.seconds, 2.0 + 2.0);
  }
}

// Scripted SOCKS5 proxies speaking bytes of the reply table over a real connection.
TEST(ProxyRoute, ScriptedSocks5Proxies) {
  struct Case {
    const char* name;
    // The first two bytes answer the greeting, and anything after them answers the connect
    // request.
    std::string reply;  // after the greeting was read: method choice and connect reply
    std::string error;
  };
  // The explicit length is needed because the text contains a zero byte, where construction from a
  // plain C string would stop.
  const std::string ok_method("\x05\x00", 2);
  // Only the first case has a full 10-byte reply: version, code 5 for refused, reserved byte,
  // address type 1, four address bytes and two port bytes. The reserved-byte and address-type
  // cases stop after 4 bytes, so the client must reject them without waiting for an address.
  const std::vector<Case> cases = {
      {"refused by the proxy", ok_method + std::string("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10),
       "Connection refused"},
      {"bad version", std::string("\x04\x00", 2), "Invalid response version"},
      {"reserved byte", ok_method + std::string("\x05\x00\x07\x01", 4), "Invalid reserved byte"},
      {"address type", ok_method + std::string("\x05\x00\x00\x09", 4), "Unknown address type"},
      {"closed mid-reply", ok_method + std::string("\x05\x00", 2), "End of file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer proxy([&](int fd) {
      // Without credentials the greeting is 3 bytes: version, method count and one method.
      ScriptedPeer::read_n(fd, 3);
      ScriptedPeer::write_all(fd, c.reply.substr(0, 2));
      if (c.reply.size() > 2) {
        // A connect request for an IPv4 target is 10 bytes: 4 of header, 4 of address and 2 of
        // port.
        ScriptedPeer::read_n(fd, 10);
        ScriptedPeer::write_all(fd, c.reply.substr(2));
      }
      ::shutdown(fd, SHUT_RDWR);
    });
    auto task = [](std::uint16_t port) -> asio::awaitable<std::string> {
      ProxySettings proxy{"SOCKS5", "127.0.0.1", port, {}, {}};
      auto s = co_await connect_via_socks5(proxy, 3, "10.0.0.1", 22);
      co_return s ? std::string() : s.error().text;
    };
    auto error = run_async(task(proxy.port()));
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, c.error);
  }
}

// ---- the direct route ---------------------------------------------------------------

struct DirectRun {
  bool connected = false;
  RouteFailure failure;
  double seconds = 0;
};

// The counterpart of run_proxy_route for the direct route. Its 60 second limit leaves room for all
// three attempts and the pauses between them.
DirectRun run_direct(const RouteTarget& target) {
  auto task = [](RouteTarget t) -> asio::awaitable<DirectRun> {
    auto r = co_await connect_direct_route(t, test_config(), accept_any());
    DirectRun run;
    run.connected = r.has_value();
    if (!r) run.failure = r.error();
    co_return run;
  };
  const auto start = Clock::now();
  auto run = run_async(task(target), std::chrono::seconds(60)).value_or(DirectRun{});
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return run;
}

TEST(DirectRoute, ConnectsAndReportsEveryStep) {
  sshtest::Server sshd(sshtest::Server::Kind::OpenSsh);
  ASSERT_TRUE(sshd.ok());
  EventRecorder events;
  // Opened before the run under the same id, which the diagnostic report is read back with below.
  testing::open_capture("direct-ok");
  auto run = run_direct({"direct-ok", "127.0.0.1", sshd.port(), 5});
  ASSERT_TRUE(run.connected) << run.failure.message;
  const std::string t = fmt::format("127.0.0.1:{}", sshd.port());
  // The whole list is compared, so a retry or an extra progress line also fails the test.
  EXPECT_EQ(events.progress("direct-ok"),
            (std::vector<std::string>{fmt::format("[TCP] 正在建立 Socket 连接: {} (尝试 1/3, 超时: 5s)", t),
                                      fmt::format("[TCP] Socket 连接成功: {}", t),
                                      "[SSH] 正在交换协议版本并协商加密算法...",
                                      fmt::format("[SSH] 已成功连接到 {}", t)}));
  auto report = ssh_diagnostic_report("direct-ok");
  ASSERT_TRUE(report);
  // Collects, in order, the connect records that carry details without a "source" key; other
  // events in the report are left out of the comparison.
  std::vector<std::string> connect_records;
  for (const auto& e : report->events)
    if (e.phase == "connect" && e.details && !e.details->as_object().contains("source"))
      connect_records.push_back(e.message);
  EXPECT_EQ(connect_records, (std::vector<std::string>{"TCP/SSH direct connection attempt started",
                                                       "TCP socket connected; SSH handshake starting",
                                                       "TCP socket and SSH handshake completed"}));
}

// sshd offers one algorithm of a category per run; the session's configuration, built from
// the user's preferences, has to reach it, or fail with the library's text where the
// preferences leave it out. One test per category, so they run side by side.
struct AlgorithmCase {
  // Must equal one of the names in the suite's instantiation at the end of this group; a case with
  // another category would silently not run.
  std::string category;
  std::vector<std::string> sshd;
  // No value means the request carries no preferences, which is not the same as asking for the
  // "modern" mode.
  std::optional<std::string> preferences;
  std::string refusal;  // a part of the final message; empty: the handshake completes
};

const std::vector<AlgorithmCase>& algorithm_cases() {
  const std::string modern = R"({"mode":"modern"})";
  // Cut off before the port, which differs from run to run.
  const std::string refused = "SSH 算法协商失败 (127.0.0.1:";
  // Several offers appear twice, such as aes128-cbc, which connects without preferences and is
  // refused under "modern". The MAC cases also pin aes128-ctr, because ciphers with built-in
  // authentication such as AES-GCM or ChaCha20-Poly1305 make the negotiated MAC irrelevant.
  static const std::vector<AlgorithmCase> cases = {
      {"kex", {"KexAlgorithms=curve25519-sha256"}, std::nullopt, ""},
      {"kex", {"KexAlgorithms=ecdh-sha2-nistp384"}, modern, ""},
      {"kex", {"KexAlgorithms=diffie-hellman-group14-sha1"}, std::nullopt, ""},
      {"kex", {"KexAlgorithms=diffie-hellman-group14-sha1"}, modern, refused},
      {"kex", {"KexAlgorithms=diffie-hellman-group16-sha512"},
       R"({"mode":"custom","kex":["diffie-hellman-group16-sha512"]})", ""},
      {"cipher", {"Ciphers=aes256-gcm@openssh.com"}, R"({"mode":"custom","ciphers":["aes256-gcm@openssh.com"]})", ""},
      {"cipher", {"Ciphers=aes128-cbc"}, std::nullopt, ""},
      {"cipher", {"Ciphers=aes128-cbc"}, modern, "No common key cipher"},
      {"cipher", {"Ciphers=chacha20-poly1305@openssh.com"}, R"({"mode":"custom","ciphers":["aes128-ctr"]})",
       "No common key cipher"},
      {"mac", {"Ciphers=aes128-ctr", "MACs=hmac-sha1"}, std::nullopt, ""},
      {"mac", {"Ciphers=aes128-ctr", "MACs=hmac-sha2-512-etm@openssh.com"}, modern, ""},
      {"mac", {"Ciphers=aes128-ctr", "MACs=hmac-sha1"}, R"({"mode":"custom","macs":["hmac-sha2-256"]})",
       "No common MAC algorithm"},
      {"hostkey", {"HostKeyAlgorithms=ecdsa-sha2-nistp521"}, std::nullopt, ""},
      {"hostkey", {"HostKeyAlgorithms=rsa-sha2-512"}, modern, ""},
      {"hostkey", {"HostKeyAlgorithms=ssh-rsa"}, std::nullopt, ""},
      {"hostkey", {"HostKeyAlgorithms=ssh-rsa"}, modern, refused},
  };
  return cases;
}

class AlgorithmPreferences : public ::testing::TestWithParam<std::string> {};

TEST_P(AlgorithmPreferences, MeetAServerOfferingOne) {
  for (const auto& c : algorithm_cases()) {
    if (c.category != GetParam()) continue;
    SCOPED_TRACE(fmt::format("{} with {}", fmt::join(c.sshd, " "), c.preferences.value_or("no preferences")));
    std::vector<std::string> options;
    // Each setting becomes two arguments, so "Ciphers=aes128-cbc" is passed as "-o" followed by
    // that text.
    for (const auto& o : c.sshd) options.insert(options.end(), {"-o", o});
    sshtest::Server sshd(sshtest::Server::Kind::OpenSsh, options);
    ASSERT_TRUE(sshd.ok());
    SshConnectRequest request;
    request.ssh_algorithms_json = c.preferences;
    // Uses the function that turns a request into a client configuration, since that translation
    // is what these cases check.
    auto config = session_client_config(request);
    auto task = [](std::uint16_t port, std::shared_ptr<const vaska::Config> cfg) -> asio::awaitable<std::string> {
      const RouteTarget target{"direct-algorithms", "127.0.0.1", port, 5};
      auto r = co_await connect_direct_route(target, cfg, accept_any());
      co_return r ? std::string() : r.error().message;
    };
    // Three attempts of 5 seconds with 1.2 seconds of pauses take at most about 16.2 seconds, so
    // the route gives its own answer before this limit.
    auto failure = run_async(task(sshd.port(), config), std::chrono::seconds(30));
    ASSERT_TRUE(failure);
    if (c.refusal.empty())
      EXPECT_EQ(*failure, "");
    else
      EXPECT_NE(failure->find(c.refusal), std::string::npos) << *failure;
  }
}

INSTANTIATE_TEST_SUITE_P(DirectRoute, AlgorithmPreferences, ::testing::Values("kex", "cipher", "mac", "hostkey"),
                         [](const auto& info) { return info.param; });

// Each peer fails in a different way, and the test checks the wording, the number of attempts, the
// retry lines and the total time.
TEST(DirectRoute, FailureTable) {
  ScriptedPeer silent([](int fd) { ScriptedPeer::hold(fd); });
  ScriptedPeer closes([](int fd) { ::shutdown(fd, SHUT_RDWR); });
  ScriptedPeer resets([](int fd) {
    // Lingering with a zero timeout makes close() send a reset instead of an orderly end, which
    // separates this peer from the one that just closes.
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ScriptedPeer::read_n(fd, 4);  // the client's identification has arrived
    ::close(fd);
  });
  // With the queue full, connecting hangs without an answer, which gives a TCP timeout on loopback
  // without an unreachable host.
  FullAcceptQueue full;
  // Takes the port of a peer that is destroyed when the lambda returns, so the number is valid but
  // nothing listens on it any more.
  const std::uint16_t closed_port = [] {
    ScriptedPeer gone([](int) {});
    return gone.port();
  }();
  struct Case {
    const char* name;
    std::uint16_t port;
    int attempts;
    std::string described;  // the last attempt's message
    double min_seconds, max_seconds;
  };
  // The expected texts spell out "2s", so changing this value means changing them too.
  const std::uint32_t T = 2;
  auto at = [](std::uint16_t p) { return fmt::format("127.0.0.1:{}", p); };
  // The pauses between three attempts add up to 0.4 + 0.8 = 1.2 seconds. Peers that run into the
  // timeout therefore take at least 3 * 2 + 1.2 = 7.2 seconds, and those that fail at once take
  // 1.2. A refused port is not retried, so it has no minimum.
  const std::vector<Case> cases = {
      {"closed port", closed_port, 1,
       fmt::format("Socket 连接被拒绝 ({}) - 端口 {} 未开放或服务未运行 [ECONNREFUSED]", at(closed_port), closed_port),
       0, 2},
      {"accepts and never answers", silent.port(), 3,
       fmt::format("SSH 握手超时 ({}) - TCP 已连接，但 2s 内未收到有效 SSH 响应；请确认端口运行的是 SSH 服务，并检查设备 SSH "
                   "Banner/协议兼容性",
                   at(silent.port())),
       3 * T + 1.2, 3 * T + 1.2 + 2},
      {"closes at once", closes.port(), 3,
       fmt::format("SSH 握手被远程设备关闭 ({}) - TCP 已连接，但设备在身份认证前终止了 SSH 协商", at(closes.port())), 1.2,
       1.2 + 2},
      {"resets", resets.port(), 3,
       fmt::format("连接被远程主机重置 ({}) - 服务器主动断开 [ECONNRESET]", at(resets.port())), 1.2, 1.2 + 2},
      {"full accept queue", full.port(), 3,
       fmt::format("Socket 连接超时 ({}) - 2s 内未建立 TCP 连接，网络不可达或防火墙阻止", at(full.port())), 3 * T + 1.2,
       3 * T + 1.2 + 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EventRecorder events;
    const std::string id = std::string("direct-") + c.name;
    auto run = run_direct({id, "127.0.0.1", c.port, T});
    ASSERT_FALSE(run.connected);
    const std::string final_text = fmt::format("[连接失败] 目标: {} | 错误: {}", at(c.port), c.described);
    EXPECT_EQ(run.failure.message, final_text);
    // These failures come before any host key decision, so the result must not claim that one is
    // waiting.
    EXPECT_FALSE(run.failure.host_key_pending);
    EXPECT_EQ(events.errors(id), std::vector<std::string>{final_text});
    const auto progress = events.progress(id, "connect");
    int attempts = 0;
    std::vector<std::string> retries;
    for (const auto& m : progress) {
      if (m.starts_with("[TCP] 正在建立 Socket 连接")) ++attempts;
      if (m.starts_with("[重试]")) retries.push_back(m);
    }
    EXPECT_EQ(attempts, c.attempts);
    if (c.attempts == 3) {
      // The retry label follows from the kind of failure: both timeouts say so, while the close
      // and the reset count as transient. The number in brackets is the attempt about to start,
      // hence 2/3 and then 3/3.
      const char* label = c.described.find("超时") != std::string::npos ? "连接超时" : "瞬态错误";
      EXPECT_EQ(retries, (std::vector<std::string>{fmt::format("[重试] {}，等待 400ms 后重试 (2/3)...", label),
                                                   fmt::format("[重试] {}，等待 800ms 后重试 (3/3)...", label)}));
    }
    EXPECT_EQ(progress.back(), final_text);
    // The last attempt's own message comes just before the final text, which wraps the same
    // message with the target.
    EXPECT_EQ(progress[progress.size() - 2], "[错误] " + c.described);
    EXPECT_GE(run.seconds, c.min_seconds);
    EXPECT_LT(run.seconds, c.max_seconds);
  }
}

}  // namespace
}  // namespace marvolt::session::ssh
