// Clones and tunnels on a live session against Debian's sshd: a clone that starts in a
// directory whose name needs quoting, a clone the server refuses, a direct-tcpip channel to
// a local echo server, and remote forwards granted, refused and cancelled.

#include "terminal_support.hpp"

#include <filesystem>

using namespace termtest;
namespace C = marvolt::session;
using Cmd = C::SshSessionCommand;

namespace {

Cmd::Clone clone_request(std::string new_id) {
  Cmd::Clone c;
  c.new_id = std::move(new_id);
  c.cols = 100;
  c.rows = 30;
  return c;
}

using ChannelOutcome = std::expected<vaska::Channel, std::string>;
std::optional<ChannelOutcome> open_tunnel(const std::string& id, std::uint16_t port) {
  return ask<ChannelOutcome>(id, [&](C::Reply<ChannelOutcome> r) -> Cmd {
    return Cmd::OpenDirectTcpip{"127.0.0.1", port, "127.0.0.1", 40000, 5, std::move(r)};
  });
}
using PortOutcome = std::expected<std::uint16_t, std::string>;
std::optional<PortOutcome> forward(const std::string& id, std::uint16_t port) {
  return ask<PortOutcome>(id, [&](C::Reply<PortOutcome> r) -> Cmd {
    return Cmd::RemoteForward{"127.0.0.1", port, std::move(r)};
  });
}
std::optional<C::DoneOutcome> cancel(const std::string& id, std::uint16_t port) {
  return ask<C::DoneOutcome>(id, [&](C::Reply<C::DoneOutcome> r) -> Cmd {
    return Cmd::CancelRemoteForward{"127.0.0.1", port, std::move(r)};
  });
}

// Writes `text` on the channel and reads until as many bytes came back.
asio::awaitable<std::string> echo_through(vaska::Channel channel, std::string text) {
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (!co_await channel.data(bytes)) co_return "write failed";
  std::string back;
  while (back.size() < text.size()) {
    auto m = co_await channel.wait();
    if (!m) break;
    if (auto* d = std::get_if<vaska::msg::Data>(&*m))
      back.append(reinterpret_cast<const char*>(d->data.data()), d->data.size());
  }
  (void)co_await channel.eof();
  co_return back;
}

}  // namespace

TEST(TerminalClone, StartsInAQuotedDirectoryOnTheSameConnection) {
  Shell s("clone-source");
  char tmpl[] = "/tmp/marvolt-clone-XXXXXX";
  const std::string base = mkdtemp(tmpl);
  const std::string dir = base + "/it's a dir $(touch pwned)";
  std::filesystem::create_directories(dir);
  auto request = clone_request("clone-target");
  request.clone_initial_cwd = dir;
  request.encoding = "gbk";
  auto done = clone(s.id, std::move(request));
  ASSERT_TRUE(done);
  ASSERT_TRUE(*done) << done->error();
  EXPECT_EQ(ssh::get_session_encoding("clone-target"), "gbk");
  s.page.clear_output("clone-target");
  type("clone-target", "pwd; echo :$((6*7))\r");
  ASSERT_TRUE(s.page.wait_output("clone-target", ":42")) << s.page.output("clone-target");
  EXPECT_NE(s.page.output("clone-target").find("\r" + dir + "\r\n"), std::string::npos)
      << ::testing::PrintToString(s.page.output("clone-target"));
  EXPECT_FALSE(std::filesystem::exists(base + "/pwned"));
  EXPECT_FALSE(std::filesystem::exists("pwned"));
  // A second clone under a taken name is refused; the clone and its source end apart.
  auto again = clone(s.id, clone_request("clone-target"));
  ASSERT_TRUE(again);
  ASSERT_FALSE(*again);
  EXPECT_EQ(again->error(), "目标会话已存在: clone-target");
  EXPECT_TRUE(C::ssh_close("clone-target"));
  ASSERT_TRUE(s.page.wait_event("session-exit", "clone-target"));
  EXPECT_TRUE(s.run("echo source_alive", "source_alive"));
  std::filesystem::remove_all(base);
}

TEST(TerminalClone, AServerWithOneSessionRefusesTheClone) {
  Shell s("clone-max1", {"-o", "MaxSessions=1"});
  auto done = clone(s.id, clone_request("clone-refused"));
  ASSERT_TRUE(done);
  ASSERT_FALSE(*done);
  EXPECT_TRUE(done->error().starts_with("克隆会话打开 SSH 通道失败: ")) << done->error();
  EXPECT_FALSE(C::session_exists("clone-refused"));
  EXPECT_TRUE(s.run("echo still_here", "still_here"));
}

TEST(TerminalTunnel, DirectChannelsAndRemoteForwards) {
  EchoServer echo;
  Shell s("tunnel-open");
  // Two tunnel connections side by side reach the echo server.
  auto a = open_tunnel(s.id, echo.port);
  auto b = open_tunnel(s.id, echo.port);
  ASSERT_TRUE(a && *a) << (a && !*a ? a->error() : "lost");
  ASSERT_TRUE(b && *b) << (b && !*b ? b->error() : "lost");
  const std::string big(300'000, 'q');
  EXPECT_EQ(run_on_runtime(echo_through(std::move(**a), big)), big);
  EXPECT_EQ(run_on_runtime(echo_through(std::move(**b), "ping")), "ping");

  // A remote forward on port 0: the server names the port it bound, which then listens.
  auto granted = forward(s.id, 0);
  ASSERT_TRUE(granted && *granted) << (granted && !*granted ? granted->error() : "lost");
  ASSERT_GT(**granted, 0);
  EXPECT_EQ(run_shell(fmt::format("ss -ltn | grep -q '127.0.0.1:{} '", **granted)), 0);
  auto cancelled = cancel(s.id, **granted);
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(*cancelled) << cancelled->error();
  // Cancelling a forward that does not exist is the server's refusal.
  auto unknown = cancel(s.id, 1);
  ASSERT_TRUE(unknown);
  ASSERT_FALSE(*unknown);
  EXPECT_TRUE(unknown->error().starts_with("取消远程端口转发失败: ")) << unknown->error();
  EXPECT_TRUE(s.run("echo tunnels_done", "tunnels_done"));
}

TEST(TerminalTunnel, AServerWithoutForwardingRefusesBoth) {
  EchoServer echo;
  Shell s("tunnel-refused", {"-o", "AllowTcpForwarding=no"});
  auto opened = open_tunnel(s.id, echo.port);
  ASSERT_TRUE(opened);
  ASSERT_FALSE(*opened);
  EXPECT_TRUE(opened->error().starts_with("打开隧道通道失败: ")) << opened->error();
  auto refused = forward(s.id, 0);
  ASSERT_TRUE(refused);
  ASSERT_FALSE(*refused);
  EXPECT_TRUE(refused->error().starts_with("请求远程端口转发失败: ")) << refused->error();
  // Later requests still work.
  auto out = exec(s.id, "echo after_refusals");
  ASSERT_TRUE(out && *out);
  EXPECT_EQ(**out, "after_refusals\n");
}
