#include "session/ssh/connection_test_support.hpp"
#include "session/ssh/local_command.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <fstream>

namespace marvolt::session::ssh {
namespace {

using testing::LogCapture;
using testing::run_async;
using Clock = std::chrono::steady_clock;

struct Run {
  std::vector<std::string> lines;
  double seconds = 0;
};

Run run_command(const std::string& command, bool debug = false) {
  if (debug)
    ::setenv("CALVEX_DEBUG_LOGS", "TRUE", 1);
  else
    ::unsetenv("CALVEX_DEBUG_LOGS");
  LogCapture log("marvolt_lib::session::ssh::session");
  const auto start = Clock::now();
  run_async(run_local_command(command, "s-local", "pre-connect"), std::chrono::seconds(30));
  Run r;
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (auto& l : log.lines())
    if (l.find("[local-cmd]") != std::string::npos) r.lines.push_back(l);
  ::unsetenv("CALVEX_DEBUG_LOGS");
  return r;
}

// Running (a killed process that nobody reaps yet counts as gone).
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_text, name, state;
  if (!(stat >> pid_text >> name >> state)) return false;
  return state != "Z" && state != "X";
}

pid_t read_pid(const std::string& path) {
  std::ifstream f(path);
  pid_t pid = 0;
  f >> pid;
  return pid;
}

TEST(LocalCommand, OutcomesInTheLog) {
  EXPECT_TRUE(run_command("   ").lines.empty());

  auto ok = run_command("echo fine");
  EXPECT_EQ(ok.lines, (std::vector<std::string>{"[info] [local-cmd] Executing pre-connect command for session s-local",
                                                "[info] [local-cmd] pre-connect command completed successfully"}));

  auto failed = run_command("echo out; echo err >&2; exit 3", true);
  EXPECT_EQ(failed.lines, (std::vector<std::string>{
                              "[debug] [local-cmd] Executing pre-connect command for session s-local: echo out; echo err >&2; exit 3",
                              "[warning] [local-cmd] pre-connect command failed with exit code: Some(3)",
                              "[debug] [local-cmd][stdout] out", "[debug] [local-cmd][stderr] err"}));

  // Standard input is /dev/null: a command that reads it ends at once.
  auto reads = run_command("cat; exit 0");
  EXPECT_LT(reads.seconds, 2.0);
  EXPECT_EQ(reads.lines.back(), "[info] [local-cmd] pre-connect command completed successfully");

  auto invalid = run_command("printf '\\377ok'", true);
  EXPECT_EQ(invalid.lines.back(), "[debug] [local-cmd][stdout] \xEF\xBF\xBDok");
}

TEST(LocalCommand, ALongCommandIsKilledWithItsChildren) {
  const std::string pidfile = "/tmp/marvolt-local-cmd-child." + std::to_string(::getpid());
  auto r = run_command("sleep 30 & echo $! > " + pidfile + "; sleep 30", true);
  EXPECT_GE(r.seconds, 4.9);
  EXPECT_LT(r.seconds, 5.0 + 2.0);
  EXPECT_EQ(r.lines.back(), "[warning] [local-cmd] pre-connect command timed out after 5s");
  EXPECT_EQ(r.lines.size(), 2u);  // no output lines after a timeout
  const pid_t child = read_pid(pidfile);
  ASSERT_GT(child, 0);
  for (int i = 0; i < 50 && alive(child); ++i) ::usleep(20'000);
  EXPECT_FALSE(alive(child)) << "the command's child survived";
  std::remove(pidfile.c_str());
}

TEST(LocalCommand, ABackgroundChildHoldingTheOutputIsCutOffAfterOneSecond) {
  const std::string pidfile = "/tmp/marvolt-local-cmd-bg." + std::to_string(::getpid());
  auto r = run_command("sleep 20 & echo $! > " + pidfile + "; echo started");
  EXPECT_LT(r.seconds, 1.0 + 2.0);
  EXPECT_EQ(r.lines.back(), "[info] [local-cmd] pre-connect command completed successfully");
  const pid_t child = read_pid(pidfile);
  if (child > 0) ::kill(child, SIGKILL);
  std::remove(pidfile.c_str());
}

TEST(LocalCommand, KeepsAtMost64KiBOfEachStream) {
  auto r = run_command("head -c 1048576 /dev/zero | tr '\\0' a; head -c 200000 /dev/zero | tr '\\0' b >&2", true);
  ASSERT_EQ(r.lines.size(), 4u);
  const std::string out_prefix = "[debug] [local-cmd][stdout] ";
  EXPECT_EQ(r.lines[2], out_prefix + std::string(64 * 1024, 'a'));
  EXPECT_EQ(r.lines[3], "[debug] [local-cmd][stderr] " + std::string(64 * 1024, 'b'));
}

}  // namespace
}  // namespace marvolt::session::ssh
