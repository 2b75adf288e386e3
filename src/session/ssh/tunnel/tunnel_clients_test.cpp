// Tunnels driven by real clients (curl, nc, raw sockets) to real servers on loopback, over
// a stand-in session whose channels connect straight to the target.
#include "session/ssh/tunnel/connections.hpp"
#include "session/ssh/tunnel/registry.hpp"
#include "session/ssh/tunnel/tunnel.hpp"
#include "session/ssh/tunnel/tunnel_test_support.hpp"

#include <gtest/gtest.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <sys/socket.h>

namespace marvolt::session::ssh::tunnel {
namespace {

using namespace testing_support;
using namespace std::string_literals;
using models::TunnelType;

const fs::path kFixtures = fs::path(MARVOLT_SOURCE_DIR) / "tests" / "fixtures" / "tunnel";

// Connects, sends `request` (then half-closes when asked) and reads until the tunnel
// closes the connection or `limit` passes.
struct Exchange {
  std::string received;
  bool closed = false;  // the peer ended the connection (not our time limit)
};
Exchange talk(std::uint16_t port, std::string_view request, bool half_close = false,
                  std::chrono::milliseconds limit = 10s, const char* address = "127.0.0.1") {
  Exchange out;
  asio::io_context io;
  ip::tcp::socket s(io);
  boost::system::error_code ec;
  s.connect({ip::make_address(address), port}, ec);
  if (ec) return out;
  timeval tv{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>((limit.count() % 1000) * 1000)};
  ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (!request.empty()) asio::write(s, asio::buffer(request.data(), request.size()), ec);
  if (half_close) s.shutdown(ip::tcp::socket::shutdown_send, ec);
  char buf[65536];
  for (;;) {
    const ssize_t n = ::recv(s.native_handle(), buf, sizeof buf, 0);
    if (n > 0) {
      out.received.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    out.closed = n == 0 || errno == ECONNRESET;
    return out;
  }
}

std::string bytes_text(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}

class TunnelClients : public TunnelFixture {
 protected:
  // Creates a tunnel on session s1 and waits until it listens (or has been granted).
  std::uint16_t start(const std::string& id, TunnelType type, const std::string& remote_host = "",
                      std::uint16_t remote_port = 0, const std::string& local_host = "127.0.0.1") {
    const std::uint16_t port = free_port(local_host.find(':') != std::string::npos ? "::1" : "127.0.0.1");
    models::TunnelConfig c{id, "s1", type, local_host, port, remote_host, remote_port, id};
    auto info = tunnel_create(c);
    EXPECT_TRUE(info) << info.error();
    EXPECT_TRUE(events.wait_for("tunnel-started", "\"" + id + "\""));
    return port;
  }
  // A recording HTTP server; its requests are read back with requests().
  std::uint16_t record_server(const std::string& name, const char* address = "127.0.0.1") {
    const std::uint16_t port = free_port(address);
    children.push_back(std::make_unique<Child>(
        std::vector<std::string>{"python3", (kFixtures / "record_server.py").string(), std::to_string(port),
                                 (dir / (name + ".jsonl")).string(), name, address},
        dir / (name + ".out")));
    EXPECT_TRUE(wait_listening(port, address));
    return port;
  }
  std::string requests(const std::string& name) { return read_file(dir / (name + ".jsonl")); }
  std::uint16_t echo_server() {
    const std::uint16_t port = free_port();
    children.push_back(std::make_unique<Child>(
        std::vector<std::string>{"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork", "EXEC:cat"},
        dir / "socat.out"));
    EXPECT_TRUE(wait_listening(port));
    return port;
  }
  std::shared_ptr<TunnelEntry> entry(const std::string& id) { return find_tunnel(id); }
  // Waits until the tunnel serves nobody (its handlers have ended).
  bool idle(const std::string& id) {
    auto e = entry(id);
    for (int i = 0; i < 500 && e && e->connections.load() != 0; ++i) std::this_thread::sleep_for(10ms);
    return e && e->connections.load() == 0;
  }

  TempDir dir;
  std::vector<std::unique_ptr<Child>> children;
};

// ---- local forwards --------------------------------------------------------------------------

TEST_F(TunnelClients, LocalForwardCarriesCurlToAnHttpServerAndCountsOnce) {
  const std::string body(300'000, 'x');
  { std::ofstream(dir / "big.txt") << body; }
  const std::uint16_t http = free_port();
  Child server({"python3", "-m", "http.server", std::to_string(http), "--bind", "127.0.0.1", "--directory", dir.path().string()},
               dir / "http.out");
  ASSERT_TRUE(wait_listening(http));
  const std::uint16_t port = start("t1", TunnelType::Local, " LocalHost ", http);

  const auto got = run_command("curl -sS --max-time 20 http://127.0.0.1:" + std::to_string(port) + "/big.txt");
  ASSERT_EQ(got.status, 0) << got.output;
  EXPECT_EQ(got.output, body);
  ASSERT_TRUE(idle("t1"));
  // One open per connection, to the first localhost candidate, with the local forward's limit.
  const auto opens = session->opens();
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].host, "127.0.0.1");
  EXPECT_EQ(opens[0].port, http);
  EXPECT_EQ(opens[0].originator_address, "127.0.0.1");
  EXPECT_EQ(opens[0].timeout_secs, 15u);
  // The traffic of the finished connection, both ways, counted once.
  const auto info = tunnel_get("t1");
  ASSERT_TRUE(info);
  EXPECT_GT(info->bytes_transferred, body.size());
  EXPECT_LT(info->bytes_transferred, body.size() + 2000);
  EXPECT_EQ(info->connections, 0u);
  EXPECT_EQ(session->channel_closes->load(), 1);  // the relay closed its channel
  EXPECT_TRUE(log.wait_for("direct-tcpip opened (local): 127.0.0.1:" + std::to_string(http)));
}

TEST_F(TunnelClients, LocalForwardPassesHalfCloseBothWays) {
  ASSERT_TRUE(have_program("nc")) << "netcat-openbsd is needed";
  const std::uint16_t echo = echo_server();
  const std::uint16_t port = start("t1", TunnelType::Local, "127.0.0.1", echo);
  run_command("head -c 2000000 /dev/urandom > " + (dir / "in").string());
  // nc -N shuts its sending side at the end of its input and reads the echo to the end.
  const auto r = run_command("nc -N 127.0.0.1 " + std::to_string(port) + " < " + (dir / "in").string() + " > " +
                             (dir / "out").string());
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(read_file(dir / "out"), read_file(dir / "in"));
  ASSERT_TRUE(idle("t1"));
  EXPECT_EQ(tunnel_get("t1")->bytes_transferred, 4'000'000u);
}

TEST_F(TunnelClients, LocalForwardFailuresCloseTheClientUnanswered) {
  tunnel_limits().local_reply = 300ms;
  const std::uint16_t port = start("t1", TunnelType::Local, "localhost", 9);
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* logged;
  } cases[] = {
      {"every candidate refused",
       [&] { session->refused_hosts = {"127.0.0.1", "::1", "localhost"}; },
       "连接处理失败: 打开隧道通道失败: localhost: 打开隧道通道失败: Failed to open channel (ConnectFailed)"},
      {"no answer", [&] { session->refused_hosts.clear(), session->silent = true; }, "连接处理失败: 等待 SSH 通道响应超时: 127.0.0.1"},
      {"answer dropped", [&] { session->silent = false, session->drop_replies = true; }, "连接处理失败: 等待 SSH 通道响应失败"},
      {"queue closed", [&] { session->queue_closed = true; }, "连接处理失败: 发送命令失败"},
      {"session replaced", [&] { sessions.add("s1", 2); }, "连接处理失败: SSH 会话已断开"},
      {"session gone", [&] { sessions.remove("s1"); }, "连接处理失败: SSH 会话已断开"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const auto r = talk(port, "hello");
    EXPECT_TRUE(r.closed);
    EXPECT_EQ(r.received, "");
    EXPECT_TRUE(log.wait_for(c.logged)) << log.text();
    EXPECT_TRUE(idle("t1"));
  }
}

TEST_F(TunnelClients, ClientsBeyondTheLimitAreClosedAtOnce) {
  tunnel_limits().max_clients = 2;
  const std::uint16_t echo = echo_server();
  const std::uint16_t port = start("t1", TunnelType::Local, "127.0.0.1", echo);
  asio::io_context io;
  std::vector<ip::tcp::socket> held;
  for (int i = 0; i < 2; ++i) {
    held.emplace_back(io);
    held.back().connect({ip::make_address("127.0.0.1"), port});
  }
  for (int i = 0; i < 500 && entry("t1")->connections.load() < 2; ++i) std::this_thread::sleep_for(10ms);
  const auto third = talk(port, "x", false, 5s);
  EXPECT_TRUE(third.closed);
  EXPECT_EQ(third.received, "");
  EXPECT_TRUE(log.wait_for("连接数已达上限 2"));
  // The two held clients are still served.
  asio::write(held[0], asio::buffer("ping", 4));
  char buf[4];
  asio::read(held[0], asio::buffer(buf));
  EXPECT_EQ(std::string(buf, 4), "ping");
}

// ---- where clients are served ----------------------------------------------------------------

// A session whose connection runs on an executor of its own (one thread, as a connection's
// lane): its tunnels' clients are served there, so a relay's data meets the connection without
// waking another thread. The lane outlives the tunnels: TearDown stops them first.
class TunnelClientsOnALane : public TunnelClients {
 protected:
  ~TunnelClientsOnALane() override {
    guard.reset();
    lane.stop();
    thread.join();
  }
  asio::io_context lane{1};
  asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(lane);
  std::thread thread{[this] { lane.run(); }};
};

TEST_F(TunnelClientsOnALane, EveryKindOfListenerServesItsClientsOnTheSessionsExecutor) {
  auto on_lane = sessions.add("s2", 1, lane.get_executor());
  const std::uint16_t server = record_server("lane");
  const auto listen = [&](const std::string& id, TunnelType type, std::uint16_t remote_port) {
    const std::uint16_t port = free_port();
    models::TunnelConfig c{id, "s2", type, "127.0.0.1", port, remote_port ? "127.0.0.1" : "", remote_port, id};
    auto info = tunnel_create(c);
    EXPECT_TRUE(info) << (info ? "" : info.error());
    EXPECT_TRUE(events.wait_for("tunnel-started", "\"" + id + "\""));
    return std::to_string(port);
  };
  const std::string target = "http://127.0.0.1:" + std::to_string(server);
  const std::string cases[][2] = {
      {"http://127.0.0.1:" + listen("l2", TunnelType::Local, server) + "/l", "lane /l 0"},
      {"--socks5 127.0.0.1:" + listen("d2", TunnelType::Dynamic, 0) + " " + target + "/d", "lane /d 0"},
      {"-x http://127.0.0.1:" + listen("h2", TunnelType::Http, 0) + " " + target + "/h", "lane /h 0"},
  };
  for (const auto& [args, answer] : cases) {
    SCOPED_TRACE(args);
    const auto r = run_command("curl -sS --max-time 20 " + args);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, answer);
  }
  for (const char* id : {"l2", "d2", "h2"}) ASSERT_TRUE(idle(id));
  const auto opens = on_lane->opens();
  ASSERT_EQ(opens.size(), 3u);
  for (const auto& o : opens) EXPECT_EQ(o.thread, thread.get_id()) << o.host << ":" << o.port;
  // A local forward's open may take 15 s; the proxies try each candidate for 4 s.
  EXPECT_EQ(opens[0].timeout_secs, 15u);
  EXPECT_EQ(opens[1].timeout_secs, 4u);
  EXPECT_EQ(opens[2].timeout_secs, 4u);
  EXPECT_TRUE(session->opens().empty());  // the other session was never asked
}

// ---- SOCKS5 ----------------------------------------------------------------------------------

TEST_F(TunnelClients, Socks5RawClients) {
  tunnel_limits().socks5_handshake = 400ms;
  const std::uint16_t echo = echo_server();
  const std::uint16_t port = start("d1", TunnelType::Dynamic);
  session->refused_hosts = {"192.0.2.1"};
  const std::string hello = bytes_text({5, 1, 0});
  const std::string ok = bytes_text({5, 0});
  const auto reply = [](int rep) { return bytes_text({5, rep, 0, 1, 0, 0, 0, 0, 0, 0}); };
  const std::string to_echo = bytes_text({5, 1, 0, 1, 127, 0, 0, 1, echo >> 8, echo & 0xff});
  struct Case {
    const char* name;
    std::string sent;
    std::string received;
    const char* logged;
  } cases[] = {
      {"authentication only", bytes_text({5, 1, 2}), bytes_text({5, 0xff}), "SOCKS5 客户端需要认证，当前不支持"},
      {"BIND", hello + bytes_text({5, 2, 0, 1, 127, 0, 0, 1, 0, 80}), ok + reply(7), "不支持的 SOCKS5 命令"},
      {"UDP ASSOCIATE", hello + bytes_text({5, 3, 0, 1, 127, 0, 0, 1, 0, 80}), ok + reply(7), "不支持的 SOCKS5 命令"},
      {"empty name", hello + bytes_text({5, 1, 0, 3, 0}), ok, "无效的域名"},
      {"silence", "", "", "SOCKS5 握手超时"},
      {"greeting cut off", bytes_text({5}), "", "SOCKS5 握手超时"},
      {"target refused", hello + bytes_text({5, 1, 0, 1, 192, 0, 2, 1, 0, 80}), ok + reply(5),
       "连接目标失败: 打开隧道通道失败: Failed to open channel (ConnectFailed)"},
      // Bytes sent right behind the request reach the target first.
      {"data with the request", hello + to_echo + "ping", ok + reply(0) + "ping", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool echo_case = std::string_view(c.logged).empty();
    const auto r = talk(port, c.sent, echo_case);
    EXPECT_TRUE(r.closed);
    EXPECT_EQ(r.received, c.received);
    if (!echo_case) {
      EXPECT_TRUE(log.wait_for(std::string("SOCKS5 连接处理失败: ") + c.logged)) << log.text();
    }
  }
  EXPECT_TRUE(idle("d1"));
}

// ---- HTTP proxy ------------------------------------------------------------------------------

TEST_F(TunnelClients, HttpProxyRawClients) {
  tunnel_limits().http_head = 400ms;
  const std::uint16_t a = record_server("a");
  const std::uint16_t b = record_server("b");
  const std::uint16_t port = start("h1", TunnelType::Http);
  session->refused_hosts = {"192.0.2.1"};
  const std::string ha = "127.0.0.1:" + std::to_string(a);
  const std::string hb = "127.0.0.1:" + std::to_string(b);
  const auto big_head = [&](std::size_t size) {
    std::string h = "GET http://" + ha + "/big HTTP/1.1\r\nHost: " + ha + "\r\nX: ";
    h.append(size - h.size() - 4, 'a');
    return h + "\r\n\r\n";
  };
  const std::string answer_big = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(("a /big 0"s).size()) +
                                 "\r\nConnection: close\r\n\r\na /big 0";
  struct Case {
    const char* name;
    std::string sent;
    std::string received;   // exactly, when `logged` is set; a prefix otherwise
    const char* logged;     // the handler's failure
    const char* a_targets;  // what server a recorded, one target a line
  } cases[] = {
      {"LF-only head", "GET http://" + ha + "/lf HTTP/1.1\nHost: " + ha + "\n\n", "", "无法确定请求体长度", ""},
      {"CL with TE", "POST http://" + ha + "/p HTTP/1.1\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "",
       "无法确定请求体长度", ""},
      {"two lengths", "POST http://" + ha + "/p HTTP/1.1\r\nContent-Length: 4\r\nContent-Length: 5\r\n\r\nabcde", "",
       "无法确定请求体长度", ""},
      {"head of 65,537 bytes", big_head(65'537), "", "HTTP 头部过大", ""},
      {"silence", "", "", "HTTP 头部读取超时", ""},
      {"no Host", "GET /x HTTP/1.0\r\n\r\n", "", "缺少 Host 头", ""},
      {"bad gateway", "GET http://192.0.2.1/x HTTP/1.1\r\n\r\n", "HTTP/1.1 502 Bad Gateway\r\n\r\n",
       "连接目标失败: 打开隧道通道失败: Failed to open channel (ConnectFailed)", ""},
      {"head of 65,536 bytes", big_head(65'536), answer_big, nullptr, "/big\n"},
      // A second request on the connection reaches nobody, whichever server it names.
      {"pipelined", "GET http://" + ha + "/one HTTP/1.1\r\nHost: " + ha + "\r\n\r\nGET http://" + hb + "/two HTTP/1.1\r\nHost: " +
                        hb + "\r\n\r\n",
       "HTTP/1.1 200 OK\r\n", nullptr, "/big\n/one\n"},
      {"body then more", "POST http://" + ha + "/len HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcGET /x HTTP/1.1\r\n\r\n",
       "HTTP/1.1 200 OK\r\n", nullptr, "/big\n/one\n/len\n"},
      {"bad chunk size", "POST http://" + ha + "/c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nGET /x HTTP/1.1\r\n\r\n",
       "", nullptr, "/big\n/one\n/len\n"},
      // Credentials in the target reach neither the server nor the log.
      {"userinfo", "GET http://alice:s3cret@" + ha + "/u HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK\r\n", nullptr,
       "/big\n/one\n/len\n/u\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = talk(port, c.sent);
    EXPECT_TRUE(r.closed);
    if (c.logged) {
      EXPECT_EQ(r.received, c.received);
      EXPECT_TRUE(log.wait_for(std::string("HTTP 代理连接处理失败: ") + c.logged)) << log.text();
    } else {
      EXPECT_TRUE(r.received.starts_with(c.received)) << r.received;
    }
    ASSERT_TRUE(idle("h1"));
    std::string targets;
    std::istringstream lines(requests("a"));
    for (std::string line; std::getline(lines, line);) {
      const auto at = line.find("\"target\": \"") + 11;
      targets += line.substr(at, line.find('"', at) - at) + "\n";
    }
    EXPECT_EQ(targets, c.a_targets);
  }
  EXPECT_EQ(requests("b"), "");
  EXPECT_NE(requests("a").find("[\"Host\", \"127.0.0.1\"]"), std::string::npos);
  EXPECT_EQ(requests("a").find("s3cret"), std::string::npos);
  EXPECT_EQ(log.text().find("s3cret"), std::string::npos);
  // The malformed chunk ends the connection wherever it is met (with the head or in the relay).
  EXPECT_TRUE(log.wait_for("无效的分块编码"));
}

TEST_F(TunnelClients, HttpProxyTimesOutWith504) {
  tunnel_limits().proxy_reply = 300ms;
  const std::uint16_t port = start("h1", TunnelType::Http);
  session->silent = true;
  const auto r = talk(port, "CONNECT 127.0.0.1:9 HTTP/1.0\r\n\r\n");
  EXPECT_EQ(r.received, "HTTP/1.0 504 Gateway Timeout\r\n\r\n");
  EXPECT_TRUE(log.wait_for("HTTP 代理连接处理失败: 连接目标超时: 127.0.0.1:9"));
  EXPECT_EQ(session->opens().size(), 1u);  // later candidates are not tried
}

}  // namespace
}  // namespace marvolt::session::ssh::tunnel
