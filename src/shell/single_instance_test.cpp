// One copy per user: the first claim listens, later claims hand their launch over and the
// first copy receives them in order; the socket is private to the user.

#include "shell/single_instance.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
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
  first->listener->deliver_to([&](Launch l) {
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
  for (const char* bad : {"", "[]", R"({"argv":"a","cwd":"/"})", R"({"argv":[1],"cwd":"/"})", R"({"argv":[]})"}) {
    EXPECT_FALSE(decode(bad)) << bad;
  }
}

}  // namespace
}  // namespace marvolt::shell::single_instance
