#include "session/pty/local_terminals.hpp"

#include "pseudo_terminal/cmdbuilder.hpp"
#include "session/terminal_events_test_support.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace marvolt::session::pty {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::eventually;
using testing_support::TerminalEvents;

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::expected<void, std::string> start_on_runtime(PtyStartParams params) {
  return testing_support::run_start(create_pty_session(std::move(params)));
}

bool process_gone(std::uint32_t pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

PtyStartParams sh_c(std::string id, std::string script, std::vector<std::string> rest = {}) {
  std::vector<std::string> args{"-c", std::move(script)};
  args.insert(args.end(), rest.begin(), rest.end());
  return PtyStartParams{.id = std::move(id), .cols = 80, .rows = 24, .shell = "/bin/sh", .shell_args = args};
}

struct ShellCase {
  const char* name;
  const char* program;
  std::vector<std::string> args;
};

class LocalTerminalShell : public ::testing::TestWithParam<ShellCase> {};

// A shell typed into through the session: its terminal size before and after a resize, its
// TERM, and its own exit, which ends the session once and leaves nothing registered.
TEST_P(LocalTerminalShell, RunsTypedCommandsFollowsResizesAndEndsOnExit) {
  TerminalEvents events;
  const auto& c = GetParam();
  const std::string id = std::string("shell-") + c.name;
  ASSERT_TRUE(start_on_runtime({.id = id, .cols = 80, .rows = 24, .shell = c.program, .shell_args = c.args}));
  const auto pid = pty_session_process_id(id);
  ASSERT_TRUE(pid);

  // The markers are computed by the shell, so the echo of the typed line never matches.
  ASSERT_TRUE(write_pty_session(id, bytes("stty size; echo T=$TERM; echo A$((2+3))A\r")));
  auto at = events.wait_output(id, "A5A");
  ASSERT_TRUE(at) << events.output(id);
  EXPECT_NE(events.output(id).find("24 80"), std::string::npos);
  EXPECT_NE(events.output(id).find("T=xterm-256color"), std::string::npos);

  ASSERT_TRUE(resize_pty_session(id, 132, 43));
  ASSERT_TRUE(write_pty_session(id, bytes("stty size; echo B$((2+4))B\r")));
  auto second = events.wait_output(id, "B6B", *at);
  ASSERT_TRUE(second) << events.output(id);
  EXPECT_NE(events.output(id).find("43 132", *at), std::string::npos) << events.output(id);

  ASSERT_TRUE(write_pty_session(id, bytes("exit 3\r")));
  ASSERT_TRUE(events.wait_exits(id, 1));
  EXPECT_EQ(events.exits(id), std::vector<std::int32_t>{0});
  EXPECT_TRUE(eventually([&] { return pty_session_count() == 0 && process_gone(*pid); }));
  EXPECT_EQ(write_pty_session(id, bytes("x")).error(), "会话不存在");
  EXPECT_EQ(resize_pty_session(id, 80, 24).error(), "会话不存在");
  EXPECT_EQ(kill_pty_session(id).error(), "会话不存在");
}

INSTANTIATE_TEST_SUITE_P(Shells, LocalTerminalShell,
                         ::testing::Values(ShellCase{"bash", "/bin/bash", {"--norc", "--noprofile", "-i"}},
                                           ShellCase{"dash", "/bin/dash", {"-i"}},
                                           ShellCase{"zsh", "/bin/zsh", {"-f", "-i"}},
                                           ShellCase{"busybox", "busybox", {"sh", "-i"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The arguments (empty ones dropped) and the working directory the program is given.
TEST(LocalTerminal, GivesTheProgramItsArgumentsAndWorkingDirectory) {
  TerminalEvents events;
  const fs::path dir = fs::temp_directory_path() / ("pty-cwd-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "plain-file";
  std::ofstream(file) << "x";
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "/";

  struct Case {
    std::optional<std::string> cwd;
    std::string expected;
  } cases[] = {
      {"  " + dir.string() + "\t", dir.string()},
      {"   ", home},
      {std::nullopt, home},
      {(dir / "missing").string(), home},
      {file.string(), home},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "args-" + std::to_string(++n);
    auto params = sh_c(id, "printf '<%s>' \"$0\" \"$@\"; printf '|%s|' \"$PWD\"", {"zero", "one", "", "three"});
    params.local_cwd = c.cwd;
    ASSERT_TRUE(create_pty_session_now(params));
    ASSERT_TRUE(events.wait_exits(id, 1));
    EXPECT_EQ(events.output(id), "<zero><one><three>|" + c.expected + "|") << c.cwd.value_or("(none)");
  }
  fs::remove_all(dir);
}

// Which program a shell text runs: the user's shell for none, the system's wsl.exe only for
// the exact names (any letter case) when it exists, anything else as given.
TEST(LocalTerminal, ChoosesTheProgramForAShellText) {
  const fs::path root = fs::temp_directory_path() / ("pty-root-" + std::to_string(::getpid()));
  fs::create_directories(root / "System32");
  const std::string wsl = (root / "System32" / "wsl.exe").string();
  std::ofstream(wsl) << "";
  const char* old = std::getenv("SystemRoot");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;

  struct Case {
    std::optional<std::string> shell;
    bool with_root;
    std::string expected;
  } cases[] = {
      {std::nullopt, true, quillterm::default_shell(quillterm::command_environment())},
      {"wsl", true, wsl},
      {"WSL.Exe", true, wsl},
      {" wsl", true, " wsl"},
      {"wsl.exe ", true, "wsl.exe "},
      {"wsl", false, "wsl"},
      {"/bin/zsh", true, "/bin/zsh"},
  };
  for (const auto& c : cases) {
    if (c.with_root) ::setenv("SystemRoot", root.c_str(), 1);
    else ::unsetenv("SystemRoot");
    EXPECT_EQ(choose_program(c.shell), c.expected) << c.shell.value_or("(none)");
  }
  if (saved) ::setenv("SystemRoot", saved->c_str(), 1);
  else ::unsetenv("SystemRoot");
  fs::remove_all(root);
}

TEST(LocalTerminal, FailedStartsLeaveNothingBehind) {
  TerminalEvents events;
  ::unsetenv("SystemRoot");
  auto missing = create_pty_session_now({.id = "missing", .cols = 80, .rows = 24, .shell = "wsl"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("execvp `wsl` in cwd", 0), 0u) << missing.error();
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos) << missing.error();

  const auto threads = live_reader_threads();
  testing::set_thread_starter([](std::function<void()>) -> std::expected<void, std::string> {
    return std::unexpected("Resource temporarily unavailable");
  });
  auto no_thread = create_pty_session_now(sh_c("no-thread", "exec sleep 1000"));
  testing::set_thread_starter({});
  ASSERT_FALSE(no_thread);
  EXPECT_EQ(no_thread.error(), "无法启动本地终端的读取线程: Resource temporarily unavailable");
  EXPECT_EQ(pty_session_count(), 0u);
  EXPECT_EQ(live_reader_threads(), threads);
  EXPECT_TRUE(events.chunks("no-thread").empty());
}

// A second start under a live identifier replaces the first: the first program is hung up
// and its end is reported, the second stays registered and keeps working.
TEST(LocalTerminal, ASecondStartReplacesTheFirst) {
  TerminalEvents events;
  ASSERT_TRUE(create_pty_session_now(sh_c("replaced", "echo first; exec sleep 1000")));
  ASSERT_TRUE(events.wait_output("replaced", "first"));
  const auto first = pty_session_process_id("replaced");
  ASSERT_TRUE(create_pty_session_now(sh_c("replaced", "read x; echo got$x")));
  ASSERT_TRUE(events.wait_exits("replaced", 1));
  EXPECT_EQ(events.exits("replaced"), std::vector<std::int32_t>{0});
  EXPECT_EQ(pty_session_count(), 1u);
  ASSERT_TRUE(write_pty_session("replaced", bytes("Z\r")));
  EXPECT_TRUE(events.wait_output("replaced", "gotZ"));
  ASSERT_TRUE(events.wait_exits("replaced", 2));
  EXPECT_TRUE(eventually([&] { return process_gone(*first) && pty_session_count() == 0; }, 5s));
}

// A program that ignores the hang-up and reads nothing: input that waits, resizes and the
// kill all answer at once, the end is reported at once, and the program is gone within the
// grace of the kill.
TEST(LocalTerminal, KillEndsAStalledProgramThatIgnoresTheHangUp) {
  TerminalEvents events;
  ASSERT_TRUE(create_pty_session_now(sh_c("stalled", "trap '' HUP; echo ready; sleep 1000; echo after")));
  ASSERT_TRUE(events.wait_output("stalled", "ready"));
  const auto pid = pty_session_process_id("stalled");
  const auto threads = live_reader_threads();

  const std::string mib(1 << 20, 'q');
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(write_pty_session("stalled", bytes(mib)));
  ASSERT_TRUE(resize_pty_session("stalled", 100, 30));
  ASSERT_TRUE(kill_pty_session("stalled"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  EXPECT_EQ(kill_pty_session("stalled").error(), "会话不存在");

  ASSERT_TRUE(events.wait_exits("stalled", 1, 1s));
  EXPECT_EQ(events.exits("stalled"), std::vector<std::int32_t>{0});
  EXPECT_TRUE(eventually([&] { return process_gone(*pid) && live_reader_threads() == threads - 1; }, 5s));
  EXPECT_EQ(events.output("stalled").find("after"), std::string::npos);
}

// A character cut between two reads reaches the page whole; bytes of a character the output
// ends inside never reach it.
TEST(LocalTerminal, JoinsCharactersCutBetweenReads) {
  TerminalEvents events;
  ASSERT_TRUE(create_pty_session_now(sh_c("utf8", "printf 'x\\303'; sleep 0.3; printf '\\251y'; sleep 0.3; printf 'z\\342\\202'")));
  ASSERT_TRUE(events.wait_exits("utf8", 1));
  EXPECT_EQ(events.output("utf8"), "x\xC3\xA9yz");
  EXPECT_GE(events.chunks("utf8").size(), 2u);
  EXPECT_EQ(events.exits("utf8"), std::vector<std::int32_t>{0});
}

// A burst of output reaches the page whole and in order, in events of at most one read
// buffer each.
TEST(LocalTerminal, DeliversABurstWholeInOrder) {
  TerminalEvents events;
  ASSERT_TRUE(create_pty_session_now(sh_c("burst", "seq 1 120000")));
  ASSERT_TRUE(events.wait_exits("burst", 1, 20s));
  std::string expected;
  for (int i = 1; i <= 120000; ++i) expected += std::to_string(i) + "\r\n";
  const auto output = events.output("burst");
  ASSERT_EQ(output.size(), expected.size());
  EXPECT_TRUE(output == expected);
  for (const auto& chunk : events.chunks("burst")) EXPECT_LE(chunk.data.size(), kReadBufferSize);
}

// A terminal whose page does not consume its output stops being read once its window waits:
// the program then blocks on its writes (nothing is dropped), and goes on when the page
// takes the output.
TEST(LocalTerminal, AProgramWaitsWhileThePageConsumesNothing) {
  TerminalEvents events;
  events.hold(true);
  const auto done = fs::temp_directory_path() / ("marvolt-pty-done-" + std::to_string(::getpid()));
  fs::remove(done);
  constexpr std::size_t kBytes = 8 * 1024 * 1024;
  ASSERT_TRUE(create_pty_session_now(sh_c("held", "head -c " + std::to_string(kBytes) + " /dev/zero | tr '\\0' x; touch \"$1\"", {"sh", done.string()})));
  // The output stops growing near the window while the program is still writing.
  std::size_t seen = 0;
  for (int still = 0; still < 10;) {
    std::this_thread::sleep_for(50ms);
    const std::size_t now = events.output_size("held");
    still = now == seen && now > 0 ? still + 1 : 0;
    seen = now;
  }
  EXPECT_LT(seen, kOutputWaitLimit + 4 * kReadBufferSize);
  EXPECT_FALSE(fs::exists(done)) << "the program finished although nothing was consumed";
  events.hold(false);
  ASSERT_TRUE(events.wait_exits("held", 1, 30s));
  EXPECT_TRUE(fs::exists(done));
  EXPECT_EQ(events.output("held"), std::string(kBytes, 'x'));
  fs::remove(done);
}

TEST(LocalTerminal, QuitEndsEveryProgram) {
  TerminalEvents events;
  shutdown_all_pty_sessions();  // nothing running: nothing happens
  std::vector<std::uint32_t> pids;
  for (const char* id : {"quit-1", "quit-2"}) {
    ASSERT_TRUE(create_pty_session_now(sh_c(id, "trap '' HUP; echo up; exec sleep 1000")));
    ASSERT_TRUE(events.wait_output(id, "up"));
    pids.push_back(*pty_session_process_id(id));
  }
  shutdown_all_pty_sessions();
  EXPECT_EQ(pty_session_count(), 0u);
  for (auto pid : pids) EXPECT_TRUE(eventually([&] { return process_gone(pid); }, 5s)) << pid;
  EXPECT_TRUE(events.wait_exits("quit-1", 1) && events.wait_exits("quit-2", 1));
}

}  // namespace
}  // namespace marvolt::session::pty
