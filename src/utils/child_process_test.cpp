#include "utils/child_process.hpp"

#include "runtime/runtime.hpp"
#include "runtime/test_support.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

namespace marvolt::child_process {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Outcome = std::expected<Finished, Failure>;

Outcome run_now(Request r) {
  runtime::start();
  auto f = asio::co_spawn(runtime::io(), run(std::move(r)), asio::use_future);
  if (f.wait_for(60s) != std::future_status::ready) {
    ADD_FAILURE() << "no answer";
    std::abort();
  }
  return f.get();
}

Request sh(std::string script, std::chrono::milliseconds limit = 20s, std::size_t cap = 1 << 20) {
  return Request{{"sh", "-c", std::move(script)}, {}, limit, cap};
}

pid_t read_pid(const std::filesystem::path& file) {
  for (auto until = Clock::now() + 10s; Clock::now() < until; std::this_thread::sleep_for(10ms)) {
    std::ifstream f(file);
    pid_t pid = 0;
    if (f >> pid && pid > 0) return pid;
  }
  return 0;
}

// Gone, or a zombie about to be reaped by its new parent.
bool gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string p, name, state;
  return !(stat >> p >> name >> state) || state == "Z" || state == "X";
}

bool eventually_gone(pid_t pid) {
  for (auto until = Clock::now() + 10s; Clock::now() < until; std::this_thread::sleep_for(10ms))
    if (gone(pid)) return true;
  return false;
}

TEST(ChildProcess, EndsAndStreams) {
  const std::string hostile = "a b'\"$HOME`id`\n-x;|&*";
  // A descriptor of ours without close-on-exec, as a library's socket may be.
  int ours[2];
  ASSERT_EQ(::pipe(ours), 0);
  const std::string inherited = "/proc/self/fd/" + std::to_string(ours[1]);
  const struct {
    const char* name;
    Request request;
    std::optional<int> code;
    int signal;
    std::string out;
    std::string err;
  } cases[] = {
      {"streams apart, exit code", sh("printf out; printf err >&2; printf more; exit 3"), 3, 0, "outmore", "err"},
      {"each argument unchanged, no shell",
       Request{{"printf", "[%s]", hostile, "", "-n"}, {}, 20s, 1 << 20}, 0, 0,
       "[" + hostile + "][][-n]", ""},
      {"environment entries replace the inherited ones",
       Request{{"sh", "-c", "printf %s/%s \"$LC_ALL\" \"$W36_NEW\""}, {"LC_ALL=C", "W36_NEW=x=y"}, 20s, 1 << 20}, 0,
       0, "C/x=y", ""},
      {"standard input is empty", sh("cat; echo done $?"), 0, 0, "done 0\n", ""},
      {"a signal ends it", sh("printf before; kill -TERM $$"), {}, SIGTERM, "before", ""},
      {"no descriptor of ours but the three", sh("test -e " + inherited + " && echo kept || echo closed"), 0, 0,
       "closed\n", ""},
  };
  ::setenv("LC_ALL", "en_US.UTF-8", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run_now(c.request);
    ASSERT_TRUE(r) << static_cast<int>(r.error().kind);
    EXPECT_EQ(r->exit_code, c.code);
    EXPECT_EQ(r->signal, c.signal);
    EXPECT_EQ(r->out, c.out);
    EXPECT_EQ(r->err, c.err);
    EXPECT_FALSE(r->cut());
  }
  ::unsetenv("LC_ALL");
  ::close(ours[0]);
  ::close(ours[1]);
}

TEST(ChildProcess, StartFailures) {
  const auto dir = test_support::make_temp_dir("child");
  const auto plain = dir / "not-executable";
  std::ofstream(plain) << "#!/bin/sh\necho no\n";
  ::chmod(plain.c_str(), 0644);
  const struct {
    std::string program;
    FailureKind kind;
    int error_number;
  } cases[] = {
      {"marvolt-no-such-program", FailureKind::NotFound, ENOENT},
      {(dir / "missing").string(), FailureKind::NotFound, ENOENT},
      {"", FailureKind::NotFound, ENOENT},
      {plain.string(), FailureKind::StartFailed, EACCES},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    auto r = run_now(Request{{c.program}, {}, 5s, 1024});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().error_number, c.error_number);
  }
  EXPECT_EQ((Failure{FailureKind::StartFailed, EACCES, {}, {}}.system_text()), "Permission denied");
  std::filesystem::remove_all(dir);
}

// At the limit the whole group goes, a background child included, and what came before is kept.
TEST(ChildProcess, TimeOutKillsTheGroup) {
  const auto dir = test_support::make_temp_dir("child");
  const auto pid_file = dir / "pid";
  const auto started = Clock::now();
  auto r = run_now(sh("sleep 1000 & echo $! > '" + pid_file.string() + "'; printf early; sleep 1000", 500ms));
  EXPECT_LT(Clock::now() - started, 5s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, FailureKind::TimedOut);
  EXPECT_EQ(r.error().out, "early");
  const pid_t background = read_pid(pid_file);
  ASSERT_GT(background, 0);
  EXPECT_TRUE(eventually_gone(background));
  std::filesystem::remove_all(dir);
}

// A stream past its cap is cut there and the program is not waited for.
TEST(ChildProcess, StreamCapCutsAndKills) {
  const struct {
    const char* name;
    Request request;
    std::size_t out_size;
    bool out_cut;
    bool err_cut;
  } cases[] = {
      {"endless output", Request{{"yes", "abc"}, {}, 30s, 64 * 1024}, 64 * 1024, true, false},
      {"error stream", sh("head -c 70000 /dev/zero >&2; sleep 1000", 20s, 65536), 0, false, true},
      {"exactly the cap is whole", sh("head -c 1048576 /dev/zero"), 1 << 20, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto started = Clock::now();
    auto r = run_now(c.request);
    EXPECT_LT(Clock::now() - started, 10s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out.size(), c.out_size);
    EXPECT_EQ(r->out_cut, c.out_cut);
    EXPECT_EQ(r->err_cut, c.err_cut);
    if (c.err_cut) {
      EXPECT_EQ(r->err.size(), 65536u);
    }
  }
}

// A caller that stops waiting leaves nothing running.
TEST(ChildProcess, CallerThatStopsWaitingKillsIt) {
  using namespace asio::experimental::awaitable_operators;
  const auto dir = test_support::make_temp_dir("child");
  const auto pid_file = dir / "pid";
  runtime::start();
  auto race = [](Request r) -> asio::awaitable<bool> {
    asio::steady_timer t(co_await asio::this_coro::executor, 300ms);
    auto outcome = co_await (run(std::move(r)) || t.async_wait(asio::use_awaitable));
    co_return outcome.index() == 1;
  };
  auto f = asio::co_spawn(runtime::io(), race(sh("echo $$ > '" + pid_file.string() + "'; sleep 1000", 60s)),
                          asio::use_future);
  ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(f.get());
  const pid_t child = read_pid(pid_file);
  ASSERT_GT(child, 0);
  EXPECT_TRUE(eventually_gone(child));
  std::filesystem::remove_all(dir);
}

// A process that left the group and keeps a stream open is not waited for past a short grace.
TEST(ChildProcess, EscapedHolderOfAStreamIsNotWaitedFor) {
  const auto started = Clock::now();
  auto r = run_now(sh("setsid sleep 4 & echo started"));
  EXPECT_LT(Clock::now() - started, 3500ms);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->out, "started\n");
}

}  // namespace
}  // namespace marvolt::child_process
