/*
 * Checks connecting against loopback peers that accept, refuse or never answer: the order of
 * addresses, the time each one gets, the exact error texts, and the keep-alive options read back
 * from the socket. connect_with turns the coroutine into a plain timed call. Most cases use a
 * made-up resolver, so no name service is involved; the last ones in FailureTexts go through
 * resolve_host.
 */
#include "session/ssh/connection_test_support.hpp"
#include "session/ssh/tcp_connect.hpp"

#include <gtest/gtest.h>

#include <netinet/tcp.h>

namespace marvolt::session::ssh {
namespace {

namespace asio = boost::asio;
using testing::LogCapture;
using testing::run_async;
using testing::FullAcceptQueue;
using testing::ScriptedPeer;
using Clock = std::chrono::steady_clock;

asio::ip::tcp::endpoint loopback(std::uint16_t port) { return {asio::ip::make_address("127.0.0.1"), port}; }

// Ignores the host and port it is asked for. That is why error texts say "name.test:22" while the
// attempts go to other ports. The list lives in the closure, which connect_tcp_with_timeout keeps
// as its own parameter while awaiting.
Resolver fixed(Endpoints eps) {
  return [eps](std::string, std::uint16_t) -> asio::awaitable<std::expected<Endpoints, std::string>> {
    co_return eps;
  };
}

struct Outcome {
  std::expected<std::uint16_t, std::string> result;  // the connected peer's port
  double seconds = 0;
};

Outcome connect_with(Resolver resolver, std::chrono::milliseconds timeout, std::string host = "name.test") {
  const auto start = Clock::now();
  // Everything comes in as by-value parameters, which live in the coroutine's frame.
  auto task = [](Resolver r, std::chrono::milliseconds t, std::string h) -> asio::awaitable<Outcome> {
    auto s = co_await connect_tcp_with_timeout(h, 22, t, std::move(r));
    Outcome o;
    if (s) o.result = s->remote_endpoint().port();
    else o.result = std::unexpected(s.error().text);
    co_return o;
  };
  // The 30 s limit guards against a hang and lies well above the budgets used here; running into
  // it gives "timed out" with 0 seconds.
  auto o = run_async(task(std::move(resolver), timeout, std::move(host)), std::chrono::seconds(30));
  if (!o) return {std::unexpected(std::string("timed out")), 0};
  o->seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return *o;
}

TEST(ConnectTcp, AddressesInOrderUnderTheBudget) {
  FullAcceptQueue silent1, silent2, silent3;
  ScriptedPeer open([](int fd) { ScriptedPeer::hold(fd); });

  {
    // The first never answers: 3 s for it, then the second connects.
    LogCapture log("marvolt_lib::session::ssh::session");
    auto o = connect_with(fixed({loopback(silent1.port()), loopback(open.port())}), std::chrono::milliseconds(10'000));
    ASSERT_TRUE(o.result) << o.result.error();
    EXPECT_EQ(*o.result, open.port());
    // The lower bound leaves 0.1 s for timer rounding, the upper one 2 s for a slow machine.
    EXPECT_GE(o.seconds, 2.9);
    EXPECT_LT(o.seconds, 3.0 + 2.0);
    // With two addresses and nearly 10 s left, the cap is the 3000 ms per address, not the
    // remainder.
    EXPECT_TRUE(log.has(fmt::format("[ssh] TCP address attempt 1/2: 127.0.0.1:{} (timeout=3000ms)", silent1.port())));
  }
  {
    // Three silent addresses in 4 s: 3 s, then the remaining 1 s; the third is never tried.
    auto o = connect_with(
        fixed({loopback(silent1.port()), loopback(silent2.port()), loopback(silent3.port())}),
        std::chrono::milliseconds(4'000));
    ASSERT_FALSE(o.result);
    // The text names the second address: the loop stops before the third, so the second's timeout
    // is still the last error.
    EXPECT_TRUE(o.result.error().starts_with(fmt::format("连接 name.test:22 失败: 127.0.0.1:{}: 连接超时（", silent2.port())))
        << o.result.error();
    EXPECT_GE(o.seconds, 3.9);
    EXPECT_LT(o.seconds, 4.0 + 2.0);
  }
}

TEST(ConnectTcp, FailureTexts) {
  ScriptedPeer closed_later([](int) {});
  // `gone` is destroyed when the lambda returns, which leaves a port number where nothing listens
  // and connections are refused.
  const std::uint16_t refused = [] {
    ScriptedPeer gone([](int) {});
    return gone.port();
  }();
  // Both addresses are tried, yet the text holds one failure, the last, rather than a list.
  auto all_refuse = connect_with(fixed({loopback(refused), loopback(refused)}), std::chrono::milliseconds(5'000));
  EXPECT_EQ(all_refuse.result.error(), fmt::format("连接 name.test:22 失败: 127.0.0.1:{}: Connection refused", refused));
  EXPECT_EQ(connect_with(fixed({}), std::chrono::milliseconds(1000)).result.error(),
            "DNS 解析无可用地址: name.test:22");
  // With a zero budget the loop stops before its first attempt, so the refusing address leaves no
  // trace in the text.
  EXPECT_EQ(connect_with(fixed({loopback(refused)}), std::chrono::milliseconds(0)).result.error(),
            "连接 name.test:22 失败: 没有可用地址完成连接");
  auto failing = [](std::string, std::uint16_t) -> asio::awaitable<std::expected<Endpoints, std::string>> {
    co_return std::unexpected(std::string("getaddrinfo: Name or service not known"));
  };
  // A resolver's error passes through as it is, without the "连接 ... 失败" wrapping.
  EXPECT_EQ(connect_with(failing, std::chrono::milliseconds(1000)).result.error(),
            "getaddrinfo: Name or service not known");
  // The system resolver: literals without a lookup, a name that cannot exist through it.
  auto literal = connect_with(resolve_host, std::chrono::milliseconds(2000), "127.0.0.1");
  // Holds only on a machine with nothing listening on loopback port 22.
  EXPECT_EQ(literal.result.error(), "连接 127.0.0.1:22 失败: 127.0.0.1:22: Connection refused");
  // The .invalid domain is reserved and never resolves. Only the prefix is compared, as the reason
  // after it depends on the system.
  auto unknown = connect_with(resolve_host, std::chrono::milliseconds(5000), "no-such-host.invalid");
  EXPECT_TRUE(unknown.result.error().starts_with("getaddrinfo: ")) << unknown.result.error();
}

TEST(ConnectTcp, KeepaliveTimings) {
  ScriptedPeer open([](int fd) { ScriptedPeer::hold(fd); });
  auto task = [](std::uint16_t port) -> asio::awaitable<std::vector<int>> {
    auto s = co_await connect_tcp_with_timeout("127.0.0.1", port, std::chrono::seconds(2));
    if (!s) co_return std::vector<int>{};
    // Read before keep-alive is enabled, to have the untouched probe count for comparison.
    const int before_cnt = [&] {
      int v = 0;
      socklen_t l = sizeof v;
      ::getsockopt(s->native_handle(), IPPROTO_TCP, TCP_KEEPCNT, &v, &l);
      return v;
    }();
    if (!enable_tcp_keepalive(*s)) co_return std::vector<int>{};
    std::vector<int> out;
    // The order here fixes the indexes checked below: 0 on/off, 1 idle, 2 interval, 3 probe count;
    // the earlier count follows as 4.
    for (auto [level, name] : {std::pair{SOL_SOCKET, SO_KEEPALIVE}, {IPPROTO_TCP, TCP_KEEPIDLE},
                               {IPPROTO_TCP, TCP_KEEPINTVL}, {IPPROTO_TCP, TCP_KEEPCNT}}) {
      int v = 0;
      socklen_t l = sizeof v;
      ::getsockopt(s->native_handle(), level, name, &v, &l);
      out.push_back(v);
    }
    out.push_back(before_cnt);
    co_return out;
  };
  auto got = run_async(task(open.port()));
  ASSERT_TRUE(got);
  // A failed connect or keep-alive call returns an empty vector, so this stops the test before the
  // indexing.
  ASSERT_EQ(got->size(), 5u);
  EXPECT_EQ((*got)[0], 1);
  EXPECT_EQ((*got)[1], 60);
  EXPECT_EQ((*got)[2], 15);
  EXPECT_EQ((*got)[3], (*got)[4]);  // the probe count stays the system's
}

}  // namespace
}  // namespace marvolt::session::ssh
