// The shell loop against Debian's sshd: input and output, encodings, resizes, the ends of a
// session, the post-connect and pre-disconnect commands, the session log and the
// working-directory sequences.

#include "terminal_support.hpp"

#include <filesystem>
#include <fstream>
#include <regex>

using namespace termtest;
namespace C = marvolt::session;
using Cmd = C::SshSessionCommand;

namespace {

std::string hex_of(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format(" {:02x}", c);
  return out;
}

}  // namespace

TEST(TerminalShell, InputReachesTheShellByTheLineEndingRule) {
  Shell s("shell-input");
  ASSERT_TRUE(s.run("echo typed_$((6*7))", "typed_42"));
  // The keys are echoed by the remote terminal.
  EXPECT_NE(s.page.output(s.id).find("echo typed_$((6*7))"), std::string::npos);

  // What the shell's terminal receives, byte for byte, in raw mode.
  const struct {
    std::string typed;
    std::string received;
  } cases[] = {{"ls\n", "ls\r"}, {"x\r\n", "x\r\n"}, {"\n", "\r"}, {"\r", "\r"}, {"y\n\n", "y\n\r"}};
  std::string all;
  for (const auto& c : cases) all += c.received;
  ASSERT_TRUE(s.run(fmt::format("stty raw -echo; head -c {} | od -An -tx1 | tr -s ' \\n' ' '; stty sane", all.size()),
                    ""));
  std::this_thread::sleep_for(500ms);  // the terminal is raw before the bytes go out
  for (const auto& c : cases) type(s.id, c.typed);
  EXPECT_TRUE(s.page.wait_output(s.id, hex_of(all))) << s.page.output(s.id);
}

TEST(TerminalShell, LegacyEncodingBothWaysAcrossChunksAndASwitch) {
  Shell s("shell-gbk", {}, "GBK");
  EXPECT_EQ(ssh::get_session_encoding(s.id), "gbk");
  // Input: 中文 goes out as GBK.
  ASSERT_TRUE(s.run("printf '%s' '中文' | od -An -tx1", "d6 d0 ce c4"));
  // Output: a GBK character cut between two writes (two SSH packets) still shows whole.
  ASSERT_TRUE(s.run("printf 'A\\326'; sleep 0.3; printf '\\320B\\n'", "A中B"));
  // Exec output is decoded with the session's encoding too.
  auto out = exec(s.id, "printf '\\326\\320\\316\\304'");
  ASSERT_TRUE(out && *out) << (out && !*out ? out->error() : "lost");
  EXPECT_EQ(**out, "中文");

  // A switch mid-stream: output after it is UTF-8; the name is the canonical one.
  auto switched = ask<C::EncodingOutcome>(s.id, [](C::Reply<C::EncodingOutcome> r) -> Cmd {
    return Cmd::SetEncoding{"utf-8", std::make_shared<C::RequestClaim>(), std::move(r)};
  });
  ASSERT_TRUE(switched && *switched);
  EXPECT_EQ(**switched, "utf-8");
  EXPECT_EQ(ssh::get_session_encoding(s.id), "utf-8");
  ASSERT_TRUE(s.run("printf '\\344\\270\\255_%s\\n' ok", "中_ok"));
  auto refused = ask<C::EncodingOutcome>(s.id, [](C::Reply<C::EncodingOutcome> r) -> Cmd {
    return Cmd::SetEncoding{"klingon", std::make_shared<C::RequestClaim>(), std::move(r)};
  });
  ASSERT_TRUE(refused);
  EXPECT_FALSE(*refused);
  EXPECT_EQ(ssh::get_session_encoding(s.id), "utf-8");
}

TEST(TerminalShell, ResizesApplyTheLastSize) {
  use_test_connection();
  Server server(Server::Kind::OpenSsh);
  Page page;
  const std::string id = "shell-resize";
  auto p = params(server, id);
  p.cols = 80;
  p.rows = 24;
  ASSERT_TRUE(start(p));
  // Asked while the session still connects: kept in the cell and the queue, applied later.
  EXPECT_TRUE(C::ssh_resize(id, 100, 30));
  ASSERT_TRUE(wait_live(id));
  type(id, "stty size\r");
  EXPECT_TRUE(page.wait_output(id, "30 100")) << page.output(id);
  // A burst: only sizes the loop sees go out, and the last one stands. A size below 2 x 2
  // is never sent.
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(C::ssh_resize(id, static_cast<std::uint16_t>(60 + i), 20));
  EXPECT_TRUE(C::ssh_resize(id, 1, 50));
  std::this_thread::sleep_for(400ms);
  page.clear_output(id);
  type(id, "stty size\r");
  EXPECT_TRUE(page.wait_output(id, "20 109")) << page.output(id);
  (void)C::ssh_close(id);
  ASSERT_TRUE(page.wait_event("session-exit", id));
  // The loop has ended: its entry is gone.
  EXPECT_EQ(C::ssh_resize(id, 90, 30).error(), "会话不存在");
}

TEST(TerminalShell, TheEndsOfASession) {
  use_test_connection();
  Server server(Server::Kind::OpenSsh);
  Page page;
  // The remote shell exits with 3: its status is only recorded; the page gets -1.
  {
    const std::string id = "end-exit";
    ASSERT_TRUE(start(params(server, id)));
    ASSERT_TRUE(wait_live(id));
    type(id, "printf 'last_%d\\n' 7; exit 3\r");
    auto exit = page.wait_event("session-exit", id);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->payload.at("status").as_int64(), -1);
    // The task's end steps follow the event; the entry goes last.
    EXPECT_TRUE(eventually([&] { return !C::session_exists(id); }));
    const auto messages = capture_messages(id);
    const auto status = std::find(messages.begin(), messages.end(),
                                  "warn SSH channel exit-status received; continuing session");
    const auto closed = std::find(messages.begin(), messages.end(),
                                  "error SSH channel closed by remote or underlying transport");
    EXPECT_NE(status, messages.end());
    EXPECT_NE(closed, messages.end());
    EXPECT_LT(status, closed);
    const auto report = C::ssh_diagnostic_report(id);
    EXPECT_EQ(report->outcome, "closed");
    EXPECT_FALSE(C::session_exists(id));
    // The shell's last words reached the page before the end.
    EXPECT_NE(page.output(id).find("last_7"), std::string::npos);
  }
  // The page closes it: end-of-file to the shell, status 0.
  {
    const std::string id = "end-close";
    ASSERT_TRUE(start(params(server, id)));
    ASSERT_TRUE(wait_live(id));
    EXPECT_TRUE(C::ssh_close(id));
    auto exit = page.wait_event("session-exit", id);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->payload.at("status").as_int64(), 0);
    EXPECT_EQ(C::ssh_close(id).error(), "会话不存在");
    EXPECT_EQ(ssh::get_session_encoding(id), "utf-8");
    EXPECT_EQ(page.events("session-exit", id).size(), 1u);
  }
}

TEST(TerminalShell, PostConnectAndPreDisconnectCommands) {
  use_test_connection();
  Server server(Server::Kind::OpenSsh);
  Page page;
  char tmpl[] = "/tmp/marvolt-predisc-XXXXXX";
  const std::string marker_dir = mkdtemp(tmpl);
  const std::string marker = marker_dir + "/gone";
  {
    const std::string id = "post-first-output";
    auto p = params(server, id);
    p.local_cmd_post_connect = "  echo post_$((40+2))  ";
    p.local_cmd_pre_disconnect = "touch " + marker;
    ASSERT_TRUE(start(p));
    // Typed on the shell's first output (long before 2 s), once, with its spaces kept.
    ASSERT_TRUE(page.wait_output(id, "post_42"));
    std::this_thread::sleep_for(2500ms);
    const std::string out = page.output(id);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n') >= 1, true);
    std::size_t typed = 0;
    for (auto at = out.find("echo post_$((40+2))"); at != std::string::npos; at = out.find("echo post_", at + 1))
      ++typed;
    EXPECT_EQ(typed, 1u) << out;
    EXPECT_FALSE(std::filesystem::exists(marker));
    (void)C::ssh_close(id);
    ASSERT_TRUE(page.wait_event("session-exit", id));
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(marker); }));
  }
  // Nothing comes first: the command is typed at the 2 s deadline, whether the silence is
  // the session's own remote command or one the server forces on every login.
  const struct {
    const char* name;
    std::vector<std::string> server_options;
    std::optional<std::string> remote_shell;
  } silent[] = {
      {"a silent remote command", {}, "read line; echo got:$line"},
      {"a silent ForceCommand", {"-o", "ForceCommand=read line; echo got:$line"}, std::nullopt},
  };
  for (const auto& c : silent) {
    SCOPED_TRACE(c.name);
    Server quiet(Server::Kind::OpenSsh, c.server_options);
    const std::string id = std::string("post-deadline-") + (c.remote_shell ? "command" : "forced");
    auto p = params(quiet, id);
    p.remote_shell = c.remote_shell;
    p.local_cmd_post_connect = "hello";
    const auto started = Clock::now();
    ASSERT_TRUE(start(p));
    ASSERT_TRUE(page.wait_output(id, "got:hello")) << page.output(id);
    EXPECT_GE(Clock::now() - started, 1900ms);
    ASSERT_TRUE(page.wait_event("session-exit", id));
  }
  std::filesystem::remove_all(marker_dir);
}

TEST(TerminalShell, SessionLogAndWorkingDirectory) {
  use_test_connection();
  Server server(Server::Kind::OpenSsh);
  Page page;
  char tmpl[] = "/tmp/marvolt-sessionlog-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string id = "shell-log";
  auto p = params(server, id);
  p.host = "127.0.0.1";
  p.session_log_mode = "Printable";
  p.session_log_dir = dir + "/logs";
  p.session_log_auto_filename = false;
  ASSERT_TRUE(start(p));
  ASSERT_TRUE(wait_live(id));
  type(id, "PROMPT_COMMAND='printf \"\\033]7;file://%s%s\\007\" \"$HOSTNAME\" \"$PWD\"'; cd /tmp; printf '\\033[31mred\\033[0m\\n'\r");
  auto cwd = page.wait_event("terminal-cwd", id);
  ASSERT_TRUE(cwd);
  EXPECT_EQ(text_of(cwd->payload, "cwd"), "/tmp");
  ASSERT_TRUE(page.wait_output(id, "red"));
  (void)C::ssh_close(id);
  ASSERT_TRUE(page.wait_event("session-exit", id));
  std::ifstream f(dir + "/logs/127.0.0.1_" + user() + ".log", std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  const std::string log = ss.str();
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(^\[[0-9: -]{19}\] SSH session started: )"))) << log;
  EXPECT_NE(log.find("[31mred[0m"), std::string::npos);
  EXPECT_EQ(log.find('\x1b'), std::string::npos);  // printable: no escape byte
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(\] SSH session ended\n$)")));
  std::filesystem::remove_all(dir);
}
