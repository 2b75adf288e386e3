// vnc_proxy_bench: the VNC WebSocket proxy beside Debian's websockify relaying the same local
// TCP sources, in one run. A Boost.Beast WebSocket client (the page's exact Origin, the
// session's token for ours) measures on each side:
//   - bulk: BYTES (1 GiB) poured by a TCP source, read whole and checked byte for byte against
//     the source's pattern; a stream that ends short or differs fails the run;
//   - round trip: one small binary message echoed by a TCP echo source, its added round trip
//     beyond the same echo reached over plain TCP.
// The sides alternate ROUNDS times (bulk) and in blocks (round trips); medians are compared.
// Exits 0 when rate ours / websockify's >= 1.0 and our added round trip <= websockify's,
// 1 when a bound is missed, 2 when a run failed. `serve` only runs our proxy for the noVNC
// viewer's figure (bench/vnc_viewer.mjs).
#include "runtime/page_access.hpp"
#include "runtime/runtime.hpp"
#include "session/vnc/proxy.hpp"
#include "spawn_program.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace marvolt;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kOrigin = "marvolt-app://localhost";
// The source's pattern repeats with a prime period, so no read or message size lines up with it.
constexpr std::size_t kPeriod = 65521;
constexpr std::size_t kSmallMessage = 32;

std::vector<unsigned char> pattern;  // two periods, so any offset has a period's run after it

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

int listen_loopback(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0) {
    std::perror("listen");
    std::exit(2);
  }
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// A local TCP source: each connection gets `bytes` of the pattern and is held open until the
// peer closes it (bytes == 0: echoes what it reads). The client ends the stream, not the
// source: websockify drops what it still holds for its client when its target closes.
// One thread per connection.
class Source {
 public:
  explicit Source(std::uint64_t bytes) : bytes_(bytes) {
    fd_ = listen_loopback(port_);
    thread_ = std::thread([this] {
      for (;;) {
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        const int one = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard lock(mutex_);
        workers_.emplace_back([this, c] { bytes_ ? pour(c) : echo(c); });
      }
    });
  }
  ~Source() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    for (auto& t : workers_) t.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  void pour(int c) {
    std::uint64_t sent = 0;
    while (sent < bytes_) {
      const std::size_t off = sent % kPeriod;
      const std::size_t n = std::min<std::uint64_t>(kPeriod, bytes_ - sent);
      const ssize_t w = ::send(c, pattern.data() + off, n, MSG_NOSIGNAL);
      if (w <= 0) break;
      sent += w;
    }
    char sink[4096];
    while (::read(c, sink, sizeof sink) > 0) {
    }
    ::close(c);
  }
  static void echo(int c) {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t off = 0; off < n;) {
        const ssize_t w = ::send(c, buf + off, n - off, MSG_NOSIGNAL);
        if (w <= 0) {
          ::close(c);
          return;
        }
        off += w;
      }
    }
    ::close(c);
  }
  std::uint64_t bytes_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::thread thread_;
  std::vector<std::thread> workers_;
};

// Debian's websockify relaying 127.0.0.1:LISTEN to the source; stopped with its object.
class Websockify {
 public:
  Websockify(std::uint16_t target, const std::string& log) {
    {
      const int fd = listen_loopback(port_);  // a free port, handed to websockify
      ::close(fd);
    }
    pid_ = bench::spawn_program(
        {"websockify", "127.0.0.1:" + std::to_string(port_), "127.0.0.1:" + std::to_string(target)}, log.c_str());
    if (pid_ < 0) {
      std::fprintf(stderr, "websockify did not start (is the websockify package installed?)\n");
      std::exit(2);
    }
    // Ready once it accepts a connection.
    for (int i = 0; i < 1500; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(port_);
      const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      ::close(fd);
      if (up) return;
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) break;
      std::this_thread::sleep_for(20ms);
    }
    std::fprintf(stderr, "websockify did not listen on %u (see %s)\n", port_, log.c_str());
    std::exit(2);
  }
  ~Websockify() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  std::uint16_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

struct Side {
  const char* name;
  std::uint16_t port;
  std::string target;  // the request target: "/?token=..." for ours
};

using Ws = websocket::stream<tcp::socket>;

void open_ws(Ws& ws, const Side& side) {
  auto& sock = beast::get_lowest_layer(ws);
  sock.connect(tcp::endpoint(asio::ip::address_v4::loopback(), side.port));
  sock.set_option(tcp::no_delay(true));
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& req) { req.set(beast::http::field::origin, kOrigin); }));
  ws.read_message_max(64u << 20);
  ws.handshake("127.0.0.1:" + std::to_string(side.port), side.target);
  ws.binary(true);
}

// Reads the whole poured stream, checking every byte; returns MiB/s, or -1 on a failure.
double bulk_run(const Side& side, std::uint64_t bytes) {
  asio::io_context io;
  Ws ws(io);
  std::vector<unsigned char> buf(1u << 20);
  std::uint64_t got = 0;
  const auto t0 = Clock::now();
  try {
    open_ws(ws, side);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: no WebSocket: %s\n", side.name, e.what());
    return -1;
  }
  boost::system::error_code ec;
  while (got < bytes) {
    const std::size_t n = ws.read_some(asio::buffer(buf.data(), std::min<std::uint64_t>(buf.size(), bytes - got)), ec);
    if (n) {
      // Check the chunk against the pattern, a period's run at a time.
      for (std::size_t done = 0; done < n;) {
        const std::size_t off = (got + done) % kPeriod;
        const std::size_t run = std::min(n - done, 2 * kPeriod - off);
        if (std::memcmp(buf.data() + done, pattern.data() + off, run) != 0) {
          std::fprintf(stderr, "%s: wrong byte near offset %llu\n", side.name,
                       static_cast<unsigned long long>(got + done));
          return -1;
        }
        done += run;
      }
      got += n;
    }
    if (ec) {
      std::fprintf(stderr, "%s: the stream ended with \"%s\" after %llu of %llu bytes\n", side.name,
                   ec.message().c_str(), static_cast<unsigned long long>(got), static_cast<unsigned long long>(bytes));
      return -1;
    }
  }
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  beast::get_lowest_layer(ws).shutdown(tcp::socket::shutdown_both, ec);
  return static_cast<double>(bytes) / (1 << 20) / secs;
}

// One small message out and its echo back, whole and equal; microseconds per round trip.
class Echo {
 public:
  virtual ~Echo() = default;
  virtual double round_trip(std::uint32_t seq) = 0;

 protected:
  static std::array<unsigned char, kSmallMessage> message(std::uint32_t seq) {
    std::array<unsigned char, kSmallMessage> m{};
    for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<unsigned char>(seq * 31 + i);
    return m;
  }
};

class WsEcho : public Echo {
 public:
  explicit WsEcho(const Side& side) : name_(side.name), ws_(io_) { open_ws(ws_, side); }
  ~WsEcho() override {
    boost::system::error_code ec;
    beast::get_lowest_layer(ws_).shutdown(tcp::socket::shutdown_both, ec);
  }
  double round_trip(std::uint32_t seq) override {
    const auto out = message(seq);
    std::array<unsigned char, kSmallMessage> in{};
    const auto t0 = Clock::now();
    ws_.write(asio::buffer(out));
    for (std::size_t got = 0; got < in.size();) {
      beast::flat_buffer b;
      ws_.read(b);
      if (got + b.size() > in.size()) throw std::runtime_error(std::string(name_) + ": more bytes than were sent");
      asio::buffer_copy(asio::buffer(in.data() + got, in.size() - got), b.data());
      got += b.size();
    }
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    if (in != out) throw std::runtime_error(std::string(name_) + ": the echo differs from the message");
    return us;
  }

 private:
  const char* name_;
  asio::io_context io_;
  Ws ws_;
};

class TcpEcho : public Echo {
 public:
  explicit TcpEcho(std::uint16_t port) : sock_(io_) {
    sock_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    sock_.set_option(tcp::no_delay(true));
  }
  double round_trip(std::uint32_t seq) override {
    const auto out = message(seq);
    std::array<unsigned char, kSmallMessage> in{};
    const auto t0 = Clock::now();
    asio::write(sock_, asio::buffer(out));
    asio::read(sock_, asio::buffer(in));
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    if (in != out) throw std::runtime_error("tcp: the echo differs from the message");
    return us;
  }

 private:
  asio::io_context io_;
  tcp::socket sock_;
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))];
}

session::vnc::VncProxyHandle start_ours(std::uint16_t target) {
  session::vnc::VncProxyConfig config;
  config.target_host = "127.0.0.1";
  config.target_port = target;
  auto proxy = session::vnc::start_vnc_proxy(config);
  if (!proxy) {
    std::fprintf(stderr, "our proxy did not start: %s\n", proxy.error().display().c_str());
    std::exit(2);
  }
  return std::move(*proxy);
}

std::string token_target(const session::vnc::VncProxyHandle& proxy) {
  const std::string url = proxy.websocket_url();
  return url.substr(url.find('/', std::string_view("ws://").size()));
}

}  // namespace

// `serve PORT ORIGIN`: our proxy to 127.0.0.1:PORT for a page of that Origin, its address on
// the first line of the output, until standard input ends (the viewer's figure).
int serve(std::uint16_t target, std::string origin) {
  runtime::start();
  runtime::set_page_origin_check([origin](std::string_view o) { return o == origin; });
  auto proxy = start_ours(target);
  std::printf("%s\n", proxy.websocket_url().c_str());
  std::fflush(stdout);
  char sink[256];
  while (::read(0, sink, sizeof sink) > 0) {
  }
  session::vnc::stop_vnc_proxy(proxy);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "serve") return serve(std::stoi(argv[2]), argv[3]);
  if (argc != 1) {
    std::fprintf(stderr, "usage: vnc_proxy_bench | vnc_proxy_bench serve PORT ORIGIN\n");
    return 2;
  }
  const std::uint64_t bytes = env_number("BYTES", 1ull << 30);
  const int rounds = static_cast<int>(env_number("ROUNDS", 3));
  const int trips = static_cast<int>(env_number("TRIPS", 2000));
  const std::string log = std::getenv("WEBSOCKIFY_LOG") ? std::getenv("WEBSOCKIFY_LOG") : "/dev/null";
  ::signal(SIGPIPE, SIG_IGN);

  pattern.resize(2 * kPeriod);
  std::mt19937 rng(38);
  for (std::size_t i = 0; i < kPeriod; ++i) pattern[i] = pattern[i + kPeriod] = static_cast<unsigned char>(rng());

  runtime::start();
  runtime::set_page_origin_check([](std::string_view o) { return o == kOrigin; });

  Source bulk_source(bytes), echo_source(0);
  auto ours_bulk = start_ours(bulk_source.port());
  auto ours_echo = start_ours(echo_source.port());
  Websockify theirs_bulk(bulk_source.port(), log), theirs_echo(echo_source.port(), log);

  // The token is what the page gets; without it (or with another Origin) ours answers 403,
  // so a run that measured ours without them would have measured nothing.
  const Side ours[2] = {{"ours", ours_bulk.local_port(), token_target(ours_bulk)},
                        {"ours", ours_echo.local_port(), token_target(ours_echo)}};
  const Side theirs[2] = {{"websockify", theirs_bulk.port(), "/"}, {"websockify", theirs_echo.port(), "/"}};

  std::vector<double> our_rates, their_rates;
  for (int i = 0; i < rounds; ++i) {
    const double a = bulk_run(ours[0], bytes);
    const double b = bulk_run(theirs[0], bytes);
    if (a < 0 || b < 0) return 2;
    std::printf("bulk round %d: ours %.0f MiB/s, websockify %.0f MiB/s\n", i + 1, a, b);
    std::fflush(stdout);
    our_rates.push_back(a);
    their_rates.push_back(b);
  }
  const double rate_ours = median(our_rates), rate_theirs = median(their_rates);
  const double rate_ratio = rate_ours / rate_theirs;

  std::vector<double> t_ours, t_theirs, t_tcp;
  try {
    WsEcho e_ours(ours[1]), e_theirs(theirs[1]);
    TcpEcho e_tcp(echo_source.port());
    Echo* sides[3] = {&e_ours, &e_theirs, &e_tcp};
    std::vector<double>* into[3] = {&t_ours, &t_theirs, &t_tcp};
    std::uint32_t seq = 0;
    for (int i = 0; i < 100; ++i)
      for (auto* s : sides) s->round_trip(seq++);  // warm up
    constexpr int kBlock = 50;
    for (int done = 0; done < trips; done += kBlock)
      for (int s = 0; s < 3; ++s)
        for (int k = 0; k < kBlock && done + k < trips; ++k) into[s]->push_back(sides[s]->round_trip(seq++));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "round trip: %s\n", e.what());
    return 2;
  }
  const double tcp = median(t_tcp);
  const double added_ours = median(t_ours) - tcp, added_theirs = median(t_theirs) - tcp;

  std::printf("bulk %.0f MiB (median of %d): ours %.0f MiB/s, websockify %.0f MiB/s, ours/websockify %.3f (want >= 1.0)\n",
              static_cast<double>(bytes) / (1 << 20), rounds, rate_ours, rate_theirs, rate_ratio);
  std::printf("round trip of a %zu-byte message (median of %d; p99): plain TCP %.1f us (%.1f), ours %.1f us (%.1f), "
              "websockify %.1f us (%.1f)\n",
              kSmallMessage, trips, tcp, percentile(t_tcp, 0.99), median(t_ours), percentile(t_ours, 0.99),
              median(t_theirs), percentile(t_theirs, 0.99));
  std::printf("added round trip: ours %.1f us, websockify %.1f us (want ours <= websockify's)\n", added_ours,
              added_theirs);
  const bool ok = rate_ratio >= 1.0 && added_ours <= added_theirs;
  return ok ? 0 : 1;
}
