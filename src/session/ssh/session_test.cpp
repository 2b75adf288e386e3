#include "session/ssh/session.hpp"
#include "session/ssh/page_recorder_test_support.hpp"

#include "runtime/events.hpp"
#include "session/ssh/auth_prompts.hpp"
#include "session/ssh/diagnostics.hpp"
#include "session/ssh/sftp/executor.hpp"
#include "session/ssh/zmodem_bridge.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace marvolt::session::ssh {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

TEST(TerminalInput, LineEndingRule) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"ls\n", "ls\r"},     {"ls\r\n", "ls\r\n"}, {"\n", "\r"},       {"\r", "\r"},   {"\n\n", "\n\r"},
      {"a\nb", "a\nb"},     {"", ""},             {"x\r", "x\r"},     {"\r\n", "\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(apply_line_ending_rule(c.in), c.out) << c.in;
}

TEST(Resize, DurationsInTheirLargestUnit) {
  using std::chrono::nanoseconds;
  const struct {
    std::int64_t ns;
    const char* text;
  } cases[] = {{1'500'000'000, "1.5s"}, {212'003'000, "212.003ms"}, {37'000, "37µs"},   {800, "800ns"},
               {0, "0ns"},              {2'000'000'000, "2s"},       {1'000'001, "1.000001ms"}};
  for (const auto& c : cases) EXPECT_EQ(format_duration(nanoseconds(c.ns)), c.text);
}

TEST(Exec, DropbearIsRecognisedOnlyForBackgroundKinds) {
  const struct {
    const char* id;
    bool dropbear;
  } ids[] = {{"SSH-2.0-dropbear_2022.83", true}, {"SSH-2.0-Dropbear", true},   {"SSH-1.99-DROPBEAR_1 x", true},
             {"SSH-2.0-  dropbear", true},       {"SSH-2.0-OpenSSH_8.9", false}, {"SSH-2.0-dropbearX", false},
             {"dropbear_2022", false},           {"SSH-2.0-", false},            {"SSH-2.0-drop bear", false}};
  for (const auto& i : ids) {
    SCOPED_TRACE(i.id);
    EXPECT_FALSE(is_dropbear_server({AuxExecKind::Command, "ls"}, i.id));
    EXPECT_EQ(is_dropbear_server({AuxExecKind::AutomaticCommand, "ls"}, i.id), i.dropbear);
    EXPECT_EQ(is_dropbear_server({AuxExecKind::MonitorScript, "ls"}, i.id), i.dropbear);
  }
  EXPECT_EQ(json::serialize(aux_exec_details({AuxExecKind::Command, "uname -a"})),
            R"({"kind":"command","requestBytes":8,"stdinBytes":0})");
  EXPECT_EQ(json::serialize(aux_exec_details({AuxExecKind::MonitorScript, "echo 中\n"})),
            R"({"kind":"monitor-script","requestBytes":10,"stdinBytes":9})");
}

TEST(Clone, Cookies) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string c = new_x11_cookie();
    ASSERT_TRUE(std::regex_match(c, std::regex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}"))) << c;
    seen.insert(c);
  }
  EXPECT_EQ(seen.size(), 64u);
}

// ---- channel messages ---------------------------------------------------------------------

using Recorder = testing::PageRecorder;

std::vector<std::string> capture_of(const std::string& id) {
  std::vector<std::string> out;
  const auto report = ssh_diagnostic_report(id);
  for (const auto& e : report->events) {
    if (e.phase != "channel") continue;
    out.push_back(e.level + " " + e.message + " " + (e.details ? json::serialize(*e.details) : "null"));
  }
  return out;
}

TEST(ChannelMessages, WhatEachKindDoes) {
  Recorder page;
  const std::string id = "chan-msg";
  SshDiagnosticStart start;
  start.id = id;
  start_ssh_diagnostic(start);
  namespace msg = vaska::msg;
  const vaska::ChannelId ch{7};
  using K = ChannelStep::Kind;
  const struct {
    std::optional<vaska::ChannelMsg> message;
    K kind;
    std::string bytes;
    std::string record;  // "" when none
  } cases[] = {
      {vaska::ChannelMsg(msg::Data{vaska::SecureBuffer(std::string_view("out"))}), K::Bytes, "out", ""},
      {vaska::ChannelMsg(msg::Data{}), K::Bytes, "", ""},
      {vaska::ChannelMsg(msg::ExtendedData{vaska::SecureBuffer(std::string_view("err")), 1}), K::Bytes, "err", ""},
      {vaska::ChannelMsg(msg::ExtendedData{vaska::SecureBuffer(std::string_view("x")), 7}), K::Bytes, "x", ""},
      {vaska::ChannelMsg(msg::Eof{}), K::Nothing, "",
       R"j(warn SSH channel EOF received; waiting for actual channel close {"action":"continue_waiting","knownScenario":"jump servers may send EOF while switching internal processes","meaning":"remote will not send more data on this stream, but channel may remain open"})j"},
      {vaska::ChannelMsg(msg::ExitStatus{3}), K::Nothing, "",
       R"j(warn SSH channel exit-status received; continuing session {"action":"continue_waiting","exitStatus":3,"knownScenario":"jump servers may send ExitStatus(0) before handing off to target host"})j"},
      {vaska::ChannelMsg(msg::WindowAdjusted{100}), K::Nothing, "", ""},
      {vaska::ChannelMsg(msg::Success{}), K::Nothing, "",
       R"j(info SSH channel request acknowledged by remote {"action":"continue_waiting","channelId":"ChannelId(7)","message":"Success"})j"},
      {vaska::ChannelMsg(msg::Failure{}), K::Nothing, "",
       R"j(warn SSH channel request rejected by remote {"action":"continue_waiting","channelId":"ChannelId(7)","message":"Failure"})j"},
      {vaska::ChannelMsg(msg::Close{}), K::Nothing, "",
       R"j(info unhandled SSH channel message observed {"action":"ignored","message":"Close"})j"},
      {std::nullopt, K::Ended, "",
       R"j(error SSH channel closed by remote or underlying transport {"channelId":"ChannelId(7)","meaning":"vaska Channel::wait returned None","possibleCauses":["remote shell exited","jump host closed the direct-tcpip channel","network/socket closed","server policy or idle timeout closed the session"],"sessionExitStatus":-1,"sessionExitStatusSource":"client fallback; no remote exit code inferred"})j"},
  };
  for (const auto& c : cases) {
    const auto before = capture_of(id).size();
    const auto step = channel_message_step(c.message, id, ch);
    EXPECT_EQ(step.kind, c.kind);
    EXPECT_EQ(std::string(step.bytes.begin(), step.bytes.end()), c.bytes);
    const auto records = capture_of(id);
    if (c.record.empty()) {
      EXPECT_EQ(records.size(), before);
    } else {
      ASSERT_EQ(records.size(), before + 1);
      EXPECT_EQ(records.back(), c.record);
    }
  }
  // Only the end tells the page, with -1.
  EXPECT_EQ(page.take(), std::vector<std::string>{R"(session-exit {"id":"chan-msg","status":-1})"});
}

// ---- start guards and the clean-up --------------------------------------------------------

// The connection task of these tests: it records the hand-off and, when told, reaches
// "ready" at once; it never connects.
struct FakeConnection {
  static inline std::mutex mutex;
  static inline std::vector<SshSessionHandOff> started;
  static inline bool ready_at_once = true;

  static boost::asio::awaitable<void> run(SshSessionHandOff h) {
    if (ready_at_once) mark_session_ready(h.request.id);
    std::lock_guard lock(mutex);
    started.push_back(std::move(h));
    co_return;
  }
  static boost::asio::awaitable<void> slow_pre_connect(std::string, std::string, std::string) {
    boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, 300ms);
    co_await t.async_wait(boost::asio::use_awaitable);
  }
  static std::size_t count() {
    std::lock_guard lock(mutex);
    return started.size();
  }
};

class StartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeConnection::started.clear();
    FakeConnection::ready_at_once = true;
    provide_connection_ops({FakeConnection::run, FakeConnection::slow_pre_connect});
  }
  void TearDown() override {
    for (auto& h : FakeConnection::started) cleanup_session_if_current(h.request.id, h.generation);
    FakeConnection::started.clear();
    provide_connection_ops({});
  }
  std::expected<void, std::string> start(SshStartParams p) {
    boost::asio::io_context io;
    auto f = boost::asio::co_spawn(io, start_ssh_session(std::move(p)), boost::asio::use_future);
    io.run();
    return f.get();
  }
  static SshStartParams params(std::string id, bool force = false) {
    SshStartParams p;
    p.id = std::move(id);
    p.host = "h";
    p.force = force;
    return p;
  }
};

TEST_F(StartTest, DefaultsAndTheHandOff) {
  SshStartParams p = params("start-defaults");
  p.username = "  ";
  p.password = "pw\r\n";
  p.passphrase = "\r\n";
  p.proxy_enabled = true;
  p.proxy_host = "proxy";  // no port: not used
  p.encoding = "GBK";
  ASSERT_TRUE(start(p));
  ASSERT_EQ(FakeConnection::count(), 1u);
  const auto& h = FakeConnection::started[0];
  EXPECT_EQ(h.port, 22);
  EXPECT_EQ(h.username, "root");
  EXPECT_EQ(h.proxy_type, "SOCKS5");
  EXPECT_EQ(h.keepalive_max_count, 6u);
  EXPECT_EQ(h.encoding, "gbk");
  EXPECT_EQ(h.request.password, "pw");
  EXPECT_EQ(h.request.passphrase, std::nullopt);
  EXPECT_FALSE(h.use_proxy);
  EXPECT_FALSE(h.use_jump_host);
  EXPECT_EQ(session_generation("start-defaults"), h.generation);
  EXPECT_EQ(get_session_encoding("start-defaults"), "gbk");
  EXPECT_EQ(h.requested_size->load(), 0u);
  // Jump hosts win over a complete proxy.
  SshStartParams j = params("start-jump");
  j.proxy_enabled = true;
  j.proxy_host = "proxy";
  j.proxy_port = 1080;
  j.jump_hosts.push_back({});
  ASSERT_TRUE(start(j));
  EXPECT_TRUE(FakeConnection::started[1].use_jump_host);
  EXPECT_FALSE(FakeConnection::started[1].use_proxy);
}

TEST_F(StartTest, RefusedEncodingLeavesNoTrace) {
  SshStartParams p = params("start-bad-encoding");
  p.encoding = "klingon";
  auto r = start(p);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("klingon"), std::string::npos);
  EXPECT_FALSE(session_exists("start-bad-encoding"));
  EXPECT_FALSE(is_session_creating("start-bad-encoding"));
  EXPECT_EQ(FakeConnection::count(), 0u);
}

TEST_F(StartTest, RepeatsAreIgnored) {
  // Within 2 s of ready: ignored unless forced; a live identifier: ignored unless forced.
  ASSERT_TRUE(start(params("start-repeat")));
  const auto first = FakeConnection::started[0].generation;
  ASSERT_TRUE(start(params("start-repeat")));
  EXPECT_EQ(FakeConnection::count(), 1u);
  ASSERT_TRUE(start(params("start-repeat", true)));
  ASSERT_EQ(FakeConnection::count(), 2u);
  EXPECT_GT(FakeConnection::started[1].generation, first);
  EXPECT_EQ(session_generation("start-repeat"), FakeConnection::started[1].generation);
  // The replaced session got Close on its own queue.
  auto old = FakeConnection::started[0].receiver.try_recv();
  ASSERT_TRUE(old);
  EXPECT_TRUE(std::holds_alternative<SshSessionCommand::Close>(old->request));

  // While one start is under way (its pre-connect running), another is ignored, even forced.
  FakeConnection::ready_at_once = false;
  boost::asio::io_context io;
  SshStartParams slow = params("start-busy");
  slow.local_cmd_pre_connect = "sleep";
  auto a = boost::asio::co_spawn(io, start_ssh_session(slow), boost::asio::use_future);
  io.run_for(50ms);
  EXPECT_TRUE(is_session_creating("start-busy"));
  auto b = boost::asio::co_spawn(io, start_ssh_session(params("start-busy", true)), boost::asio::use_future);
  io.run();
  EXPECT_TRUE(a.get());
  EXPECT_TRUE(b.get());
  EXPECT_EQ(FakeConnection::count(), 3u);
}

// A connection that is already gone: an SFTP command on it fails, but the session's
// channel holder for it is made first.
class GoneConnection final : public sftp::SftpConnection {
 public:
  boost::asio::awaitable<Access> read_access() override { co_return Access{}; }
};

// An SFTP command of the session on `connection`, run to its end.
void sftp_command_on(const std::string& id, const sftp::SharedSftpConnection& connection) {
  boost::asio::io_context io;
  auto f = boost::asio::co_spawn(io, sftp::execute_interactive(sftp::ListDir{"/"}, connection, id),
                                 boost::asio::use_future);
  io.run();
  EXPECT_FALSE(f.get());
}

TEST_F(StartTest, ACleanUpOfTheReplacedSessionLeavesTheNewOne) {
  const std::string id = "start-forced";
  const std::string hop = jump_host_session_id(id, "j1");
  FakeConnection::ready_at_once = false;  // both stay "being created" until cleaned up
  SshStartParams p = params(id);
  p.encoding = "utf-8";
  ASSERT_TRUE(start(p));
  const auto old_gen = FakeConnection::started[0].generation;
  // The old session's jump-host login left a prompt, and it used SFTP.
  auto old_hop_prompt = file_keyboard_interactive_prompt(hop);
  const auto old_connection = std::make_shared<GoneConnection>();
  sftp_command_on(id, old_connection);
  mark_session_ready(id);
  // The new start is forced and still connecting when the old session ends.
  SshStartParams q = params(id, true);
  q.encoding = "big5";
  ASSERT_TRUE(start(q));
  const auto new_gen = FakeConnection::started[1].generation;
  flush_terminal_decoder(id);  // the new session's output record
  const auto stream = session_output_stream(id);
  record_ssh_diagnostic(id, "info", "test", "new session's event", std::nullopt);
  auto new_prompt = file_password_prompt(id);
  const auto new_connection = std::make_shared<GoneConnection>();
  sftp_command_on(id, new_connection);
  ASSERT_TRUE(sftp::has_session_sftp_channels(id, old_gen));
  ASSERT_TRUE(sftp::has_session_sftp_channels(id, new_gen));

  cleanup_session_if_current(id, old_gen);
  EXPECT_EQ(session_generation(id), new_gen);
  EXPECT_TRUE(is_session_creating(id));
  EXPECT_EQ(get_session_encoding(id), "big5");
  EXPECT_EQ(session_output_stream(id), stream);
  EXPECT_FALSE(ssh_diagnostic_report(id)->outcome.has_value());
  EXPECT_TRUE(has_pending_prompt(PromptKind::Password, id));
  EXPECT_TRUE(sftp::has_session_sftp_channels(id, new_gen));
  // What the old start made goes all the same.
  EXPECT_FALSE(has_pending_prompt(PromptKind::KeyboardInteractive, hop));
  EXPECT_FALSE(sftp::has_session_sftp_channels(id, old_gen));

  // Its own clean-up, with no newer start, removes it all.
  auto new_hop_prompt = file_keyboard_interactive_prompt(hop);
  cleanup_session_if_current(id, new_gen);
  EXPECT_FALSE(session_exists(id));
  EXPECT_FALSE(is_session_creating(id));
  EXPECT_EQ(get_session_encoding(id), "utf-8");
  EXPECT_EQ(ssh_diagnostic_report(id)->outcome, "ended");
  EXPECT_FALSE(has_pending_prompt(PromptKind::Password, id));
  EXPECT_FALSE(has_pending_prompt(PromptKind::KeyboardInteractive, hop));
  EXPECT_FALSE(sftp::has_session_sftp_channels(id, new_gen));
  EXPECT_FALSE(answer_password_prompt(id, std::string("late")));
  EXPECT_EQ(ssh_diagnostic_report(id)->final_reason, "session cleanup completed without a more specific final reason");
  // A second clean-up finds nothing and changes nothing.
  cleanup_session_if_current(id, new_gen);
  FakeConnection::started.clear();
}

TEST_F(StartTest, CleanUpKeepsASpecificOutcomeAndWithdrawsPrompts) {
  const std::string id = "start-prompt";
  ASSERT_TRUE(start(params(id)));
  const auto gen = FakeConnection::started[0].generation;
  auto prompt = file_password_prompt(id);
  finish_ssh_diagnostic(id, "failed", "auth refused");
  cleanup_session_if_current(id, gen);
  EXPECT_EQ(ssh_diagnostic_report(id)->outcome, "failed");
  EXPECT_FALSE(has_pending_prompt(PromptKind::Password, id));
  EXPECT_FALSE(answer_password_prompt(id, std::string("late")));
  EXPECT_EQ(ssh_close(id).error(), "会话不存在");
  FakeConnection::started.clear();
}

}  // namespace
}  // namespace marvolt::session::ssh
