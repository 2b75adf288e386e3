// A TCP relay on loopback that holds every byte for a fixed time in each direction, so two
// programs on this machine talk as over a link with twice that round trip, at loopback speed
// otherwise (at 0 ms it only copies). Used by bench/sftp_vs_openssh where `tc netem` in a
// network namespace is not available.
//
//   delay_relay TARGET_PORT ONE_WAY_MS
//
// It listens on a free port of 127.0.0.1, prints that port on a line of its own, and relays
// each connection to 127.0.0.1:TARGET_PORT until it is killed. Each direction holds at most
// 64 MiB in its delay line; a reader waits while the line is full.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kLineBytes = 64u << 20;
constexpr std::size_t kReadBytes = 256u << 10;

struct Chunk {
  Clock::time_point due;
  std::vector<char> bytes;  // empty: the sender's end of stream
};

// One direction: a reader thread puts what it reads on the line, a writer thread sends each
// chunk once it is due.
class Line {
 public:
  Line(int from, int to, Clock::duration delay) : from_(from), to_(to), delay_(delay) {}
  void run() {
    std::thread writer([this] { write_loop(); });
    read_loop();
    writer.join();
  }

 private:
  void read_loop() {
    for (;;) {
      std::vector<char> b(kReadBytes);
      const auto n = ::recv(from_, b.data(), b.size(), 0);
      if (n <= 0) b.clear();
      else b.resize(static_cast<std::size_t>(n));
      const bool end = b.empty();
      {
        std::unique_lock lock(m_);
        room_.wait(lock, [&] { return held_ < kLineBytes || stopped_; });
        if (stopped_) return;
        held_ += b.size();
        q_.push_back({Clock::now() + delay_, std::move(b)});
      }
      ready_.notify_one();
      if (end) return;
    }
  }
  void write_loop() {
    for (;;) {
      Chunk c;
      {
        std::unique_lock lock(m_);
        ready_.wait(lock, [&] { return !q_.empty(); });
        c = std::move(q_.front());
        q_.pop_front();
      }
      std::this_thread::sleep_until(c.due);
      if (c.bytes.empty()) {
        ::shutdown(to_, SHUT_WR);
        return;
      }
      std::size_t off = 0;
      while (off < c.bytes.size()) {
        const auto n = ::send(to_, c.bytes.data() + off, c.bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) {
          // The other side is gone: stop reading too.
          std::lock_guard lock(m_);
          stopped_ = true;
          room_.notify_all();
          ::shutdown(from_, SHUT_RD);
          return;
        }
        off += static_cast<std::size_t>(n);
      }
      {
        std::lock_guard lock(m_);
        held_ -= c.bytes.size();
      }
      room_.notify_one();
    }
  }

  int from_, to_;
  Clock::duration delay_;
  std::mutex m_;
  std::condition_variable ready_, room_;
  std::deque<Chunk> q_;
  std::size_t held_ = 0;
  bool stopped_ = false;
};

void no_delay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void relay(int client, int target_port, Clock::duration delay) {
  const int server = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(target_port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(server);
    ::close(client);
    return;
  }
  no_delay(client);
  no_delay(server);
  Line up(client, server, delay), down(server, client, delay);
  std::thread t([&] { down.run(); });
  up.run();
  t.join();
  ::close(server);
  ::close(client);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s TARGET_PORT ONE_WAY_MS\n", argv[0]);
    return 2;
  }
  const int target = std::atoi(argv[1]);
  const auto delay = std::chrono::milliseconds(std::atoi(argv[2]));
  const int l = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(l, 16) != 0 ||
      ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    std::perror("delay_relay");
    return 1;
  }
  std::printf("%d\n", ntohs(a.sin_port));
  std::fflush(stdout);
  for (;;) {
    const int c = ::accept(l, nullptr, nullptr);
    if (c < 0) continue;
    std::thread(relay, c, target, delay).detach();
  }
}
