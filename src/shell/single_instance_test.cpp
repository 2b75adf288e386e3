// One copy per user: the first claim listens, later claims hand their launch over and the
// first copy receives them in order; each later claim ends with the page's answer; the
// socket is private to the user.

#include "shell/single_instance.hpp"

#include "runtime/utf8.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace marvolt::shell::single_instance {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct TempDir {
  fs::path path = fs::temp_directory_path() / ("marvolt-si-" + std::to_string(::getpid()) + "-" +
                                               std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
};

// Run by several threads, as the program's runtime is.
struct Loop {
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard = boost::asio::make_work_guard(io);
  std::vector<std::thread> threads;
  Loop() {
    for (int i = 0; i < 4; ++i) threads.emplace_back([this] { io.run(); });
  }
  ~Loop() {
    guard.reset();
    io.stop();
    for (auto& t : threads) t.join();
  }
};

TEST(SingleInstance, LaterLaunchesReachTheFirstCopyInOrder) {
  TempDir dir;
  const fs::path socket = dir.path / "app.instance";
  // The loop outlives the listener, as the program's runtime does: an acceptor must not
  // outlive the io_context it was made on.
  Loop loop;
  auto first = claim(socket, Launch{{"/usr/bin/marvolt"}, "/"});
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->listener);
  EXPECT_FALSE(first->handed_over);

  struct stat st {};
  ASSERT_EQ(::lstat(socket.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, ::getuid());

  first->listener->start(loop.io);

  // Launches made before the program is ready to take them wait in order.
  const Launch second{{"/usr/bin/marvolt", "ssh://root@127.0.0.1:2222"}, "/tmp"};
  const Launch third{{"/usr/bin/marvolt", "--connect", "名字 with space", std::string("bad\xff", 4)}, "/home/x"};
  for (const auto* launch : {&second, &third}) {
    auto later = claim(socket, *launch, 5s);
    ASSERT_TRUE(later) << later.error();
    EXPECT_TRUE(later->handed_over);
    EXPECT_FALSE(later->listener);
  }

  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Launch> received;
  first->listener->deliver_to([&](Launch l, std::uint64_t id) {
    first->listener->answer(id, std::nullopt);
    std::lock_guard lock(mutex);
    received.push_back(std::move(l));
    cv.notify_all();
  });
  auto fourth = claim(socket, Launch{{"/usr/bin/marvolt"}, "/srv"}, 5s);
  ASSERT_TRUE(fourth && fourth->handed_over);
  std::unique_lock lock(mutex);
  ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return received.size() == 3; }));
  EXPECT_EQ(received[0], second);
  EXPECT_EQ(received[1].argv[2], "名字 with space");
  EXPECT_EQ(received[1].argv[3], "bad\xEF\xBF\xBD");  // made valid UTF-8 on the way
  EXPECT_EQ(received[2].cwd, "/srv");
  lock.unlock();

  first->listener->close();
  EXPECT_FALSE(fs::exists(socket));
}

TEST(SingleInstance, ASocketLeftBehindIsReplaced) {
  TempDir dir;
  const fs::path socket = dir.path / "app.instance";
  {
    // A bound socket that nobody listens on any more, as a crashed copy leaves it.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  auto first = claim(socket, Launch{{"marvolt"}, "/"});
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->listener);
}

TEST(SingleInstance, SomethingElseAtTheSocketPathIsNotTrusted) {
  TempDir dir;
  const fs::path socket = dir.path / "app.instance";
  { std::ofstream(socket) << "not a socket"; }
  auto result = claim(socket, Launch{{"marvolt"}, "/"});
  EXPECT_FALSE(result);
  EXPECT_TRUE(fs::exists(socket));  // left alone
}

TEST(SingleInstance, WireFormKeepsArgvFirstAndRejectsMalformedLines) {
  EXPECT_EQ(encode(Launch{{"a", "b"}, "/c"}), R"({"argv":["a","b"],"cwd":"/c"})");
  EXPECT_EQ(decode(R"({"argv":["a"],"cwd":"/"})"), (Launch{{"a"}, "/"}));
  // Secrets a launch read travel with it, and only when there are any.
  const Launch with{{"marvolt", "connect", "--password-env", "PW"}, "/", {{{"PW", "s3cret"}}, {{"k", "KEY\n"}}}};
  EXPECT_EQ(encode(with), R"({"argv":["marvolt","connect","--password-env","PW"],"cwd":"/","env":{"PW":"s3cret"},"files":{"k":"KEY\n"}})");
  EXPECT_EQ(decode(encode(with)), with);
  for (const char* bad : {"", "[]", R"({"argv":"a","cwd":"/"})", R"({"argv":[1],"cwd":"/"})", R"({"argv":[]})",
                          R"({"argv":[],"cwd":"/","env":[]})", R"({"argv":[],"cwd":"/","files":{"k":1}})"}) {
    EXPECT_FALSE(decode(bad)) << bad;
  }
}

// A first copy that listens on its runtime, in a folder of its own.
struct FirstCopy {
  TempDir dir;
  const fs::path socket = dir.path / "app.instance";
  // Made before the listener and gone after it: an acceptor must not outlive its io_context.
  Loop loop;
  std::unique_ptr<Listener> listener;
  FirstCopy() {
    auto claimed = claim(socket, Launch{{"marvolt"}, "/"});
    if (claimed && claimed->listener) {
      listener = std::move(claimed->listener);
      listener->start(loop.io);
    }
  }
  ~FirstCopy() {
    if (listener) listener->close();
  }
};

TEST(SingleInstance, ALaunchTheRunningCopyRefusesIsNotStartedAgain) {
  FirstCopy running;
  ASSERT_TRUE(running.listener);
  const fs::path& socket = running.socket;
  TempDir& dir = running.dir;
  auto* listener = running.listener.get();
  // A line the running copy cannot read (an argument that is not a text) is answered "no".
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, socket.c_str());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string line = R"({"argv":[1],"cwd":"/"})" "\n";
  ASSERT_EQ(::send(fd, line.data(), line.size(), MSG_NOSIGNAL), static_cast<ssize_t>(line.size()));
  char answer[8] = {};
  std::size_t got = 0;
  while (got < 3) {
    const ssize_t n = ::recv(fd, answer + got, sizeof answer - 1 - got, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  EXPECT_EQ(std::string(answer, got), "no\n");
  listener->close();

  // The launching side: a "no" ends its claim with the refusal, not with a second start.
  const fs::path other = dir.path / "other.instance";
  int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
  std::strcpy(addr.sun_path, other.c_str());
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(server, 1), 0);
  std::thread refuser([server] {
    const int c = ::accept(server, nullptr, nullptr);
    char buf[256];
    for (ssize_t n; c >= 0 && (n = ::recv(c, buf, sizeof buf, 0)) > 0;)
      if (std::memchr(buf, '\n', static_cast<std::size_t>(n))) break;
    if (c >= 0) (void)::send(c, "no\n", 3, MSG_NOSIGNAL), ::close(c);
  });
  auto refused = claim(other, Launch{{"marvolt", "connect"}, "/"}, 5s);
  refuser.join();
  ::close(server);
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_FALSE(refused->handed_over);
  EXPECT_EQ(refused->refused, std::string(kRefused));
}

// What the page decides travels back to the launching copy: taken and accepted ends it as
// handed over, refused ends it with the page's reason (one line of valid UTF-8, cut to a
// bound), and a launch no page takes is handed over once the wait for a page is over, while
// one a page took waits for its answer past that.
TEST(SingleInstance, EachLaterClaimEndsWithThePagesAnswer) {
  FirstCopy running;
  ASSERT_TRUE(running.listener);
  const fs::path& socket = running.socket;
  auto* listener = running.listener.get();

  std::string long_reason = "CLI: a\r\nb ";
  while (long_reason.size() < 3 * kMaxReasonBytes) long_reason += "主机";
  long_reason += std::string("\xff", 1);
  struct Case {
    const char* name;
    bool take;
    std::chrono::milliseconds answer_after;  // from the arrival; below zero: never answered
    std::optional<std::string> refusal;
    std::optional<std::string> expected;  // the refusal the launcher ends with
  };
  const Case cases[] = {
      {"accepted", true, 0ms, std::nullopt, std::nullopt},
      {"refused", true, 0ms, "CLI: 未找到匹配的已保存主机", "CLI: 未找到匹配的已保存主机"},
      {"refused with a long text over lines", true, 0ms, long_reason, std::nullopt},
      {"never taken", false, -1ms, std::nullopt, std::nullopt},
      {"taken, answered after the wait for a page", true, kTakeWait + 500ms, "late", "late"},
  };
  std::mutex mutex;
  std::vector<std::thread> pages;
  listener->deliver_to([&](Launch l, std::uint64_t id) {
    const Case& c = cases[std::stoul(l.argv.at(1))];
    std::lock_guard lock(mutex);
    // Each launch's page on its own thread: the deliveries do not wait for each other.
    pages.emplace_back([&c, id, listener] {
      if (c.take) listener->taken(id);
      if (c.answer_after < 0ms) return;
      std::this_thread::sleep_for(c.answer_after);
      listener->answer(id, c.refusal);
      listener->answer(id, "a second answer is ignored");
    });
  });
  std::vector<std::future<std::pair<std::expected<Claimed, std::string>, std::chrono::steady_clock::duration>>> claims;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    claims.push_back(std::async(std::launch::async, [&socket, i] {
      const auto begun = std::chrono::steady_clock::now();
      auto result = claim(socket, Launch{{"marvolt", std::to_string(i)}, "/"}, 30s);
      return std::pair(std::move(result), std::chrono::steady_clock::now() - begun);
    }));
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    auto [result, took] = claims[i].get();
    ASSERT_TRUE(result) << c.name << ": " << result.error();
    EXPECT_FALSE(result->listener) << c.name;
    if (c.refusal == long_reason) {
      ASSERT_TRUE(result->refused) << c.name;
      EXPECT_TRUE(result->refused->starts_with("CLI: a  b 主机")) << *result->refused;
      EXPECT_LE(result->refused->size(), kMaxReasonBytes);
      EXPECT_GT(result->refused->size(), kMaxReasonBytes - 4);
      EXPECT_EQ(utf8::lossy(*result->refused), *result->refused);
    } else {
      EXPECT_EQ(result->refused, c.expected) << c.name;
      EXPECT_EQ(result->handed_over, !c.expected) << c.name;
    }
    if (!c.take) EXPECT_GE(took, kTakeWait) << c.name;
    if (c.take) EXPECT_GE(took, c.answer_after) << c.name;
  }
  {
    std::lock_guard lock(mutex);
    for (auto& t : pages) t.join();
  }
  listener->close();
}

}  // namespace
}  // namespace marvolt::shell::single_instance
