// The SSH session task against real sshd servers: the progress of a whole login in order,
// the failure table with what the page and the capture are told, and the jump route.

#include "auth_support.hpp"
#include "commands/store_test_support.hpp"
#include "session/ssh/connection_test_support.hpp"
#include "session/ssh/hostkey.hpp"
#include "session/ssh/session_registry.hpp"
#include "session/ssh/session_task.hpp"
#include "session_login_support.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>

namespace marvolt::session::ssh {
namespace {

using sshtest::Server;
using testing::EventRecorder;
using testing::RecordedEvent;
using testing::run_async;
using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

using testing_login::login_user;
using testing_login::trust;

SshStartParams params(const std::string& id, const Server& s) {
  SshStartParams p;
  p.id = id;
  p.host = "127.0.0.1";
  p.port = s.port();
  p.username = login_user();
  p.password = s.password();
  p.cols = 120;
  p.rows = 40;
  p.timeout_connect_secs = 3;
  p.timeout_auth_secs = 10;
  return p;
}

bool start(SshStartParams p) {
  auto r = run_async(start_ssh_session(std::move(p)), 30s);
  return r && *r;
}

// The task's end: "ready" or "ssh-error" for the id, or its capture finished.
bool settled(const EventRecorder& events, const std::string& id, std::chrono::milliseconds limit) {
  return events.wait_for(
      [&](const RecordedEvent& e) {
        if (e.name == "ssh-error" && e.payload.at("id").as_string() == id) return true;
        if (e.name == "ssh-progress" && e.payload.at("id").as_string() == id && e.payload.at("step").as_string() == "ready")
          return true;
        auto report = ssh_diagnostic_report(id);
        return report && report->outcome.has_value();
      },
      limit);
}

class SessionTask : public commands::testing::StoreTest {};

TEST_F(SessionTask, PasswordLoginStepsInOrderThenClose) {
  Server sshd(Server::Kind::OpenSsh);
  ASSERT_TRUE(sshd.ok());
  trust(sshd);
  EventRecorder events;
  const std::string id = "task-password";
  ASSERT_TRUE(start(params(id, sshd)));
  ASSERT_TRUE(settled(events, id, 20s));
  const std::string t = fmt::format("127.0.0.1:{}", sshd.port());
  const Lines progress = events.progress(id);
  const Lines want_prefix = {fmt::format("[连接] 直连模式，目标: {}", t),
                             fmt::format("[TCP] 正在建立 Socket 连接: {} (尝试 1/3, 超时: 3s)", t),
                             fmt::format("[TCP] Socket 连接成功: {}", t), "[SSH] 正在交换协议版本并协商加密算法...",
                             fmt::format("[SSH] 已成功连接到 {}", t), "[认证] 开始用户认证（超时: 10s）"};
  ASSERT_GE(progress.size(), want_prefix.size());
  EXPECT_EQ(Lines(progress.begin(), progress.begin() + 6), want_prefix);
  const Lines want_suffix = {"[通道] 正在打开 SSH 会话通道...", "[通道] SSH 会话通道已打开",
                             "[PTY] 请求终端 (120x40, xterm-256color)...", "[PTY] 终端请求已发送，等待服务器确认",
                             "[Shell] 请求交互式 Shell...", "[Shell] Shell 请求已发送，等待服务器确认",
                             fmt::format("[就绪] SSH 会话已建立 ({}@{})", login_user(), t)};
  EXPECT_EQ(Lines(progress.end() - 7, progress.end()), want_suffix);
  EXPECT_TRUE(events.errors(id).empty());
  EXPECT_FALSE(is_session_creating(id));
  // The shell answers through the page's input.
  auto sender = lookup_session_sender(id);
  ASSERT_TRUE(sender);
  (void)sender->try_send(SshSessionCommand{SshSessionCommand::Write{"echo marvolt-$((6*7))\r"}});
  EXPECT_TRUE(events.wait_for(
      [](const RecordedEvent& e) {
        return e.name == "session-data" && std::string_view(e.payload.at("data").as_string()).find("marvolt-42") !=
                                               std::string_view::npos;
      },
      10s));

  // The capture holds the stages in order, each progress message with its record.
  auto report = ssh_diagnostic_report(id);
  ASSERT_TRUE(report);
  Lines messages;
  for (const auto& e : report->events) messages.push_back(e.message);
  auto at = [&](std::string_view m) { return std::find(messages.begin(), messages.end(), m) - messages.begin(); };
  EXPECT_LT(at("resolved SSH connection plan"), at("keepalive effective interval computed"));
  EXPECT_LT(at("keepalive effective interval computed"), at("TCP/SSH direct connection attempt started"));
  EXPECT_LT(at("TCP socket and SSH handshake completed"), at("authentication plan prepared"));
  EXPECT_LT(at("authentication plan prepared"), at("[通道] 正在打开 SSH 会话通道..."));
  EXPECT_LT(at("[通道] 正在打开 SSH 会话通道..."), static_cast<long>(messages.size()));

  // The page closes it.
  ASSERT_TRUE(ssh_close(id));
  EXPECT_TRUE(events.wait_for(
      [&](const RecordedEvent& e) { return e.name == "session-exit" && e.payload.at("id").as_string() == id; }, 10s));
  EXPECT_TRUE(events.wait_for([&](const RecordedEvent&) {
    auto r = ssh_diagnostic_report(id);
    return r && r->outcome == "closed";
  }, 10s));
  EXPECT_EQ(ssh_diagnostic_report(id)->final_reason, "SSH session loop ended");
  EXPECT_FALSE(session_exists(id));
  EXPECT_TRUE(events.errors(id).empty());
}

TEST_F(SessionTask, KeyLoginAndARemoteCommand) {
  Server sshd(Server::Kind::OpenSsh);
  ASSERT_TRUE(sshd.ok());
  trust(sshd);
  EventRecorder events;
  auto p = params("task-key", sshd);
  p.password.reset();
  p.private_key = sshtest::read_file(sshd.path("user_ed25519"));
  p.remote_shell = "echo from-exec";
  ASSERT_TRUE(start(p));
  ASSERT_TRUE(settled(events, "task-key", 20s));
  const Lines progress = events.progress("task-key");
  EXPECT_NE(std::find(progress.begin(), progress.end(), "[执行] 运行命令: echo from-exec"), progress.end());
  EXPECT_NE(std::find(progress.begin(), progress.end(), "[执行] 命令已启动"), progress.end());
  EXPECT_EQ(std::find(progress.begin(), progress.end(), "[Shell] 请求交互式 Shell..."), progress.end());
  EXPECT_TRUE(events.wait_for(
      [](const RecordedEvent& e) {
        return e.name == "session-data" &&
               std::string_view(e.payload.at("data").as_string()).find("from-exec") != std::string_view::npos;
      },
      10s));
  // The command ends, the server closes the channel: status -1.
  EXPECT_TRUE(events.wait_for(
      [](const RecordedEvent& e) {
        return e.name == "session-exit" && e.payload.at("id").as_string() == "task-key" &&
               e.payload.at("status").to_number<int>() == -1;
      },
      10s));
}

struct Failure {
  const char* name;
  std::vector<std::string> sshd_options;
  bool trusted = true;
  std::function<void(SshStartParams&)> adjust;
  std::string last_message_start;  // of the last "ssh-progress"
  bool ssh_error;
  std::string outcome, reason;
  double max_seconds;
};

TEST_F(SessionTask, FailureTable) {
  const std::vector<Failure> cases = {
      {"unknown host key", {}, false, {}, "[连接失败] 目标: ", false, "ended",
       "session cleanup completed without a more specific final reason", 5},
      {"wrong password", {}, true, [](SshStartParams& p) { p.password = "wrong"; }, "[认证失败]", false, "failed",
       "authentication failed or was cancelled before interactive session", 15},
      {"auth timeout", {}, true,
       [](SshStartParams& p) {
         p.password.reset();  // the chain asks the page, which never answers
         p.timeout_auth_secs = 2;
       },
       "[认证超时] 2s 内未完成认证", true, "failed", "authentication timed out", 2 + 2 + 3},
      {"MaxSessions 0", {"-o", "MaxSessions=0"}, true, {}, "[通道错误] 目标: ", true, "ended",
       "session cleanup completed without a more specific final reason", 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Server sshd(Server::Kind::OpenSsh, c.sshd_options);
    ASSERT_TRUE(sshd.ok());
    if (c.trusted) trust(sshd);
    EventRecorder events;
    const std::string id = std::string("fail-") + c.name;
    auto p = params(id, sshd);
    if (c.adjust) c.adjust(p);
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(start(p));
    ASSERT_TRUE(events.wait_for(
        [&](const RecordedEvent&) {
          auto r = ssh_diagnostic_report(id);
          return r && r->outcome.has_value() && !is_session_creating(id);
        },
        30s));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const auto progress = events.progress(id);
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(progress.back().starts_with(c.last_message_start)) << progress.back();
    EXPECT_EQ(events.errors(id).size(), c.ssh_error ? 1u : 0u);
    if (c.ssh_error) {
      EXPECT_EQ(events.errors(id).front(), progress.back());
    }
    auto report = ssh_diagnostic_report(id);
    EXPECT_EQ(report->outcome, c.outcome);
    EXPECT_EQ(report->final_reason, c.reason);
    EXPECT_FALSE(session_exists(id));
    EXPECT_FALSE(is_session_creating(id));
    EXPECT_LT(seconds, c.max_seconds);
  }
}

TEST_F(SessionTask, PermitTtyNoStillReachesReady) {
  Server sshd(Server::Kind::OpenSsh, {"-o", "PermitTTY=no"});
  ASSERT_TRUE(sshd.ok());
  trust(sshd);
  EventRecorder events;
  ASSERT_TRUE(start(params("task-notty", sshd)));
  ASSERT_TRUE(settled(events, "task-notty", 20s));
  EXPECT_TRUE(events.errors("task-notty").empty());
  EXPECT_TRUE(events.progress("task-notty", "ready").size() == 1);
  ssh_close("task-notty");
}

TEST_F(SessionTask, ThroughAJumpHostAndAFailedChain) {
  Server hop(Server::Kind::OpenSsh), target(Server::Kind::OpenSsh);
  ASSERT_TRUE(hop.ok() && target.ok());
  trust(hop), trust(target);
  EventRecorder events;
  auto p = params("task-jump", target);
  p.jump_hosts = {{"h1", "Hop", "127.0.0.1", hop.port(), login_user(), "PASSWORD", hop.password(), {}, {}, {}}};
  p.proxy_enabled = true;  // ignored: jump hosts win
  p.proxy_host = "127.0.0.1";
  p.proxy_port = 1;
  ASSERT_TRUE(start(p));
  ASSERT_TRUE(settled(events, "task-jump", 30s));
  const auto progress = events.progress("task-jump");
  EXPECT_EQ(progress.front(), fmt::format("[连接] 通过跳板机 [Hop] 连接目标 127.0.0.1:{}", target.port()));
  EXPECT_NE(std::find(progress.begin(), progress.end(), fmt::format("[SSH] ✓ 通过跳板机连接成功: 127.0.0.1:{}", target.port())),
            progress.end());
  EXPECT_EQ(events.progress("task-jump", "ready").size(), 1u);
  ssh_close("task-jump");

  auto bad = params("task-jump-bad", target);
  bad.jump_hosts = {{"h1", "Hop", "127.0.0.1", hop.port(), login_user(), "PASSWORD", std::string("wrong"), {}, {}, {}}};
  ASSERT_TRUE(start(bad));
  ASSERT_TRUE(settled(events, "task-jump-bad", 30s));
  const std::string message = fmt::format("[跳板机连接失败] [跳板机认证失败] Hop ({}@127.0.0.1:{})", login_user(), hop.port());
  EXPECT_EQ(events.errors("task-jump-bad"), Lines{message});
  EXPECT_EQ(events.progress("task-jump-bad").back(), message);
}

// The per-connection sshd processes that serve a listener (our connections to it).
std::vector<int> connection_processes(const Server& s) {
  std::string out;
  sshtest::run_shell("pgrep -P \"$(cat " + sshtest::shell_quote(s.path("sshd.pid")) + ")\"", &out);
  std::vector<int> pids;
  std::istringstream in(out);
  for (int pid; in >> pid;) pids.push_back(pid);
  return pids;
}

TEST_F(SessionTask, ThroughTwoJumpHostsUntilTheSecondDies) {
  Server hop1(Server::Kind::OpenSsh), hop2(Server::Kind::OpenSsh), target(Server::Kind::OpenSsh);
  ASSERT_TRUE(hop1.ok() && hop2.ok() && target.ok());
  trust(hop1), trust(hop2), trust(target);
  EventRecorder events;
  const std::string id = "task-two-hops";
  auto p = params(id, target);
  p.jump_hosts = {{"h1", "Hop1", "127.0.0.1", hop1.port(), login_user(), "PASSWORD", hop1.password(), {}, {}, {}},
                  {"h2", "Hop2", "127.0.0.1", hop2.port(), login_user(), "PASSWORD", hop2.password(), {}, {}, {}}};
  ASSERT_TRUE(start(p));
  ASSERT_TRUE(settled(events, id, 30s));
  ASSERT_EQ(events.progress(id, "ready").size(), 1u) << fmt::format("{}", fmt::join(events.progress(id), "\n"));
  auto sender = lookup_session_sender(id);
  ASSERT_TRUE(sender);
  (void)sender->try_send(SshSessionCommand{SshSessionCommand::Write{"echo via_$((2+2))_hops\r"}});
  EXPECT_TRUE(events.wait_for(
      [](const RecordedEvent& e) {
        return e.name == "session-data" &&
               std::string_view(e.payload.at("data").as_string()).find("via_4_hops") != std::string_view::npos;
      },
      10s));
  // Hop 2's sshd process of our connection dies: the target's stream through it ends.
  const auto pids = connection_processes(hop2);
  ASSERT_FALSE(pids.empty());
  for (int pid : pids) ::kill(pid, SIGKILL);
  EXPECT_TRUE(events.wait_for(
      [&](const RecordedEvent& e) { return e.name == "session-exit" && e.payload.at("id").as_string() == id; }, 20s));
  bool cause = false;
  EXPECT_TRUE(events.wait_for(
      [&](const RecordedEvent& e) {
        if (e.name != "session-diagnostic" || e.payload.at("id").as_string() != id) return false;
        if (e.payload.at("type").as_string() != "disconnect_cause") return false;
        const auto c = std::string_view(e.payload.at("cause").as_string());
        cause = c == "jump_host_lost_during_session" || c == "jump_host_dead";
        return std::string_view(e.payload.at("message").as_string()).find("跳板机") != std::string_view::npos;
      },
      10s));
  EXPECT_TRUE(cause);
}

}  // namespace
}  // namespace marvolt::session::ssh
