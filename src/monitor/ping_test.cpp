// ping_host with real ping programs (iputils' and busybox's) and stand-ins first on PATH: a
// host that answers, one that cannot be reached, a ping that never ends, no ping at all.

#include "monitor/ping.hpp"
#include "runtime/runtime.hpp"
#include "runtime/test_support.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

namespace marvolt::monitor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using Answer = std::expected<std::optional<std::uint32_t>, std::string>;

Answer ping(const std::string& ip) {
  static const bool started = (runtime::start(), true);
  (void)started;
  auto f = boost::asio::co_spawn(runtime::io(), ping_host(ip), boost::asio::use_future);
  return f.get();
}

// PATH with one folder in front for the test's lifetime.
struct PathFront {
  explicit PathFront(const std::string& tag) : dir(test_support::make_temp_dir(tag)), old(std::getenv("PATH")) {
    ::setenv("PATH", (dir.string() + ":" + old).c_str(), 1);
  }
  ~PathFront() {
    ::setenv("PATH", old.c_str(), 1);
    fs::remove_all(dir);
  }
  void script(const std::string& name, const std::string& body) const {
    const fs::path p = dir / name;
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
  }
  void link(const std::string& name, const std::string& target) const { fs::create_symlink(target, dir / name); }
  fs::path dir;
  std::string old;
};

bool root_with_namespaces() { return ::geteuid() == 0 && std::system("unshare -n true 2>/dev/null") == 0; }

TEST(PingHost, ProgramsAndStandIns) {
  if (::geteuid() != 0) GTEST_SKIP() << "ping needs its raw socket rights";
  // iputils (the system's ping) and busybox both read as one whole millisecond or less.
  for (const char* program : {"/usr/bin/ping", "/bin/busybox"}) {
    SCOPED_TRACE(program);
    PathFront front("ping-real");
    front.link("ping", program);
    const auto up = ping("127.0.0.1");
    ASSERT_TRUE(up) << up.error();
    ASSERT_TRUE(up->has_value());
    EXPECT_LE(**up, 1u);
  }
  // An option-like address starts nothing: the stand-in would leave its mark.
  {
    PathFront front("ping-dash");
    front.script("ping", "touch " + (front.dir / "ran").string());
    const auto dash = ping("-f");
    ASSERT_TRUE(dash);
    EXPECT_EQ(*dash, std::nullopt);
    EXPECT_FALSE(fs::exists(front.dir / "ran"));
  }
  // A ping that never ends is killed at its limit; the host reads offline.
  {
    PathFront front("ping-sleep");
    front.script("ping", "exec sleep 30");
    const auto t0 = Clock::now();
    const auto hung = ping("127.0.0.1");
    const auto took = Clock::now() - t0;
    ASSERT_TRUE(hung) << hung.error();
    EXPECT_EQ(*hung, std::nullopt);
    EXPECT_GE(took, kPingLimit - 100ms);
    EXPECT_LT(took, kPingLimit + 5s);
  }
  // Status 0 without a time, and a time with status 1, are both offline.
  {
    PathFront front("ping-odd");
    front.script("ping", "echo 'time=5ms'; exit 1");
    EXPECT_EQ(ping("10.0.0.1").value(), std::nullopt);
  }
  {
    PathFront front("ping-none");
    front.script("ping", "echo 'no reply here'");
    EXPECT_EQ(ping("10.0.0.1").value(), std::nullopt);
  }
}

TEST(PingHost, OfflineWhereNothingIsReachable) {
  if (!root_with_namespaces()) GTEST_SKIP() << "needs root and network namespaces";
  // In a fresh network namespace even the loopback interface is down.
  PathFront front("ping-netns");
  front.script("ping", "exec unshare -n /usr/bin/ping \"$@\"");
  const auto down = ping("127.0.0.1");
  ASSERT_TRUE(down) << down.error();
  EXPECT_EQ(*down, std::nullopt);
}

TEST(PingHost, NoPingProgram) {
  const fs::path empty = test_support::make_temp_dir("ping-nothing");
  const std::string old = std::getenv("PATH");
  ::setenv("PATH", empty.c_str(), 1);
  const auto missing = ping("127.0.0.1");
  ::setenv("PATH", old.c_str(), 1);
  fs::remove_all(empty);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace marvolt::monitor
