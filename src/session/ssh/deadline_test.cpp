// Bounded waits raced on a thread pool: an operation that finishes at once on another thread
// while its time limit, already due, fires on a third. A group of parallel operations that is
// launched, completed and cancelled on several threads at once lets the waiting coroutine
// resume and free its timer, socket or operation while the launching thread still signals
// them: AddressSanitizer reports the use after free here. The counts check that both outcomes
// were seen and that each round gave one of them.

#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "session/ssh/deadline.hpp"
#include "session/ssh/tunnel/io.hpp"
#include "session/ssh/x11/x_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

namespace marvolt::session::ssh {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kTasks = 8;
constexpr int kRounds = 1500;

struct Outcomes {
  std::atomic<int> first{0};   // the operation came first
  std::atomic<int> second{0};  // the limit came first
  std::atomic<int> tasks{0};   // tasks that ran every round
};

// A Unix socket server on a thread of its own: accepts, writes `reply`, closes.
class AnsweringSocket {
 public:
  AnsweringSocket(fs::path path, std::string reply) : path_(std::move(path)), reply_(std::move(reply)) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 512) != 0) {
      ADD_FAILURE() << "cannot listen on " << path_;
      return;
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~AnsweringSocket() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
    std::error_code ec;
    fs::remove(path_, ec);
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      if (!reply_.empty()) (void)!::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }

  fs::path path_;
  std::string reply_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

fs::path fresh_dir() {
  auto d = fs::temp_directory_path() / ("marvolt-settled-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(std::random_device{}()));
  fs::create_directories(d);
  return d;
}

// Runs `kTasks` copies of `task` on four threads; each copy runs `kRounds` rounds.
template <class Task>
void race_on_a_pool(Task task, Outcomes& out) {
  asio::thread_pool pool(4);
  for (int t = 0; t < kTasks; ++t) asio::co_spawn(pool, task(t), asio::detached);
  pool.join();
  EXPECT_EQ(out.tasks.load(), kTasks);
  EXPECT_EQ(out.first.load() + out.second.load(), kTasks * kRounds);
  // Both outcomes happened, so the rounds did race.
  EXPECT_GT(out.first.load(), 0);
  EXPECT_GT(out.second.load(), 0);
}

// Finishes on a thread of `elsewhere`, then completes through the waiting coroutine's executor.
asio::awaitable<int> hop_to_another_thread(asio::thread_pool::executor_type elsewhere) {
  co_await asio::post(elsewhere, asio::use_awaitable);
  co_return 7;
}

asio::awaitable<void> race_within(int seed, Outcomes* out, asio::thread_pool::executor_type elsewhere) {
  std::minstd_rand rng(static_cast<unsigned>(seed));
  for (int i = 0; i < kRounds; ++i) {
    auto hop = hop_to_another_thread(elsewhere);
    auto r = co_await within(std::chrono::microseconds(rng() % 40), std::move(hop));
    if (r && *r == 7) ++out->first;
    else if (!r) ++out->second;
  }
  ++out->tasks;
}

TEST(WaitsOnAThreadPool, AnOperationAgainstItsLimit) {
  Outcomes out;
  asio::thread_pool elsewhere(2);
  race_on_a_pool([&](int t) { return race_within(t + 1, &out, elsewhere.get_executor()); }, out);
}

asio::awaitable<void> race_connect(std::string path, int seed, Outcomes* out) {
  std::minstd_rand rng(static_cast<unsigned>(seed));
  for (int i = 0; i < kRounds; ++i) {
    auto s = co_await tunnel::connect_unix(path, std::chrono::milliseconds(rng() % 2));
    if (s) ++out->first;
    else if (s.error() == asio::error::timed_out) ++out->second;
    else ADD_FAILURE() << "connect: " << s.error().message();
  }
  ++out->tasks;
}

TEST(WaitsOnAThreadPool, AConnectAgainstItsLimit) {
  const auto dir = fresh_dir();
  Outcomes out;
  {
    AnsweringSocket server(dir / "s", "");
    race_on_a_pool([&](int t) { return race_connect((dir / "s").string(), t + 1, &out); }, out);
  }
  fs::remove_all(dir);
}

asio::awaitable<void> race_x_probe(x11::XProbeSetup setup, int seed, Outcomes* out) {
  std::minstd_rand rng(static_cast<unsigned>(seed));
  for (int i = 0; i < kRounds; ++i) {
    setup.probe_limit = std::chrono::milliseconds(rng() % 2);
    const auto status = co_await x11::detect_x_server(setup);
    if (status.available && status.display_number == 0) ++out->first;
    else if (!status.available) ++out->second;
    else ADD_FAILURE() << "found display " << status.display_number;
  }
  ++out->tasks;
}

TEST(WaitsOnAThreadPool, AnXServerProbeAgainstItsLimit) {
  const auto dir = fresh_dir();
  // A port that refuses, for the TCP probe that follows a silent socket.
  std::uint16_t closed_port = 0;
  {
    asio::io_context io;
    asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
    closed_port = a.local_endpoint().port();
  }
  x11::XProbeSetup setup;
  setup.socket_dir = dir.string();
  setup.tcp_host = "127.0.0.1";
  setup.tcp_base = closed_port;
  setup.displays = 1;
  setup.proc = dir / "no-proc";
  Outcomes out;
  {
    // Success, protocol 11.0: what a server that takes the connection answers first.
    AnsweringSocket server(dir / "X0", std::string("\x01\x00\x0b\x00\x00\x00\x00\x00", 8));
    race_on_a_pool([&](int t) { return race_x_probe(setup, t + 1, &out); }, out);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace marvolt::session::ssh
