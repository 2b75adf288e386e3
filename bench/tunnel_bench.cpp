// The pieces of bench/tunnel_vs_openssh (see there):
//   tunnel_bench serve PORT
//       the target: each connection sends a 9-byte request, 'u' or 'd' and a 64-bit
//       length N (little-endian). 'u': it reads until end-of-file and answers the number of
//       bytes it got (8 bytes); 'd': it sends N bytes of a stream seeded by N and closes.
//   tunnel_bench ours SSH_PORT KEY CIPHER TARGET_PORT LISTEN_PORT
//       a terminal session of the program (its shell loop and request queue) with a local
//       forward LISTEN_PORT -> 127.0.0.1:TARGET_PORT; prints "ready" and runs until its
//       standard input ends.
//   tunnel_bench load PORT MODE BYTES CONNECTIONS
//       the client: CONNECTIONS connections at once through PORT, each moving BYTES
//       ('u' or 'd'); checks the sink's count or every byte received; prints
//       "seconds=S p99_first_byte_ms=T" and fails on any short or wrong result.
#include "runtime/runtime.hpp"
#include "session/ssh/connection_plan.hpp"
#include "session/ssh/deadline.hpp"
#include "session/ssh/live_tunnels.hpp"
#include "session/ssh/session.hpp"
#include "session/ssh/session_registry.hpp"
#include "session/ssh/tunnel/tunnel.hpp"
#include "bench_key.hpp"
#include "ssh_protocol/async/stream.hpp"
#include "ssh_protocol/client.hpp"
#include "ssh_protocol/keys.hpp"

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
namespace ssh = marvolt::session::ssh;

namespace {

constexpr std::size_t kChunk = 64 * 1024;

// The reference stream: xorshift64 seeded by the length, eight bytes at a time.
struct Pattern {
  explicit Pattern(std::uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ULL | 1) {}
  void fill(std::uint8_t* p, std::size_t n) {  // n is a multiple of 8 except at the end
    for (std::size_t i = 0; i < n; i += 8) {
      s ^= s << 13, s ^= s >> 7, s ^= s << 17;
      std::memcpy(p + i, &s, std::min<std::size_t>(8, n - i));
    }
  }
  std::uint64_t s;
};

asio::awaitable<void> serve_one(tcp::socket sock) {
  std::uint8_t req[9];
  auto [ec, n] = co_await asio::async_read(sock, asio::buffer(req), asio::as_tuple(asio::use_awaitable));
  if (ec) co_return;
  std::uint64_t len;
  std::memcpy(&len, req + 1, 8);
  std::vector<std::uint8_t> buf(kChunk);
  if (req[0] == 'u') {
    std::uint64_t got = 0;
    for (;;) {
      auto [e, k] = co_await sock.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
      got += k;
      if (e) break;
    }
    co_await asio::async_write(sock, asio::buffer(&got, 8), asio::as_tuple(asio::use_awaitable));
  } else {
    Pattern pat(len);
    for (std::uint64_t sent = 0; sent < len;) {
      const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, len - sent));
      pat.fill(buf.data(), k);
      auto [e, w] = co_await asio::async_write(sock, asio::buffer(buf.data(), k), asio::as_tuple(asio::use_awaitable));
      if (e) co_return;
      sent += k;
    }
  }
  boost::system::error_code ignored;
  sock.shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> serve(std::uint16_t port) {
  auto ex = co_await asio::this_coro::executor;
  tcp::acceptor acc(ex, {asio::ip::make_address("127.0.0.1"), port});
  for (;;) {
    auto sock = co_await acc.async_accept(asio::use_awaitable);
    asio::co_spawn(ex, serve_one(std::move(sock)), asio::detached);
  }
}

struct Outcome {
  bool ok = false;
  double first_byte_ms = 0;
  std::string error;
};

asio::awaitable<Outcome> one_load(std::uint16_t port, char mode, std::uint64_t len) {
  auto ex = co_await asio::this_coro::executor;
  Outcome out;
  tcp::socket sock(ex);
  const auto start = Clock::now();
  auto [ec] = co_await sock.async_connect({asio::ip::make_address("127.0.0.1"), port}, asio::as_tuple(asio::use_awaitable));
  if (ec) co_return Outcome{false, 0, "connect: " + ec.message()};
  std::uint8_t req[9];
  req[0] = static_cast<std::uint8_t>(mode);
  std::memcpy(req + 1, &len, 8);
  co_await asio::async_write(sock, asio::buffer(req), asio::as_tuple(asio::use_awaitable));
  std::vector<std::uint8_t> buf(kChunk), want(kChunk + 8);
  if (mode == 'u') {
    std::fill(buf.begin(), buf.end(), 0x5a);
    for (std::uint64_t sent = 0; sent < len;) {
      const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, len - sent));
      auto [e, w] = co_await asio::async_write(sock, asio::buffer(buf.data(), k), asio::as_tuple(asio::use_awaitable));
      if (e) co_return Outcome{false, 0, "write: " + e.message()};
      sent += k;
    }
    sock.shutdown(tcp::socket::shutdown_send);
    std::uint64_t got = 0;
    auto [e, k] = co_await asio::async_read(sock, asio::buffer(&got, 8), asio::as_tuple(asio::use_awaitable));
    out.first_byte_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (e || got != len) co_return Outcome{false, 0, "the sink got " + std::to_string(got) + " of " + std::to_string(len)};
    out.ok = true;
    co_return out;
  }
  Pattern pat(len);
  std::uint64_t got = 0, checked = 0;
  std::size_t have = 0;  // bytes of `want` generated but not yet compared
  std::size_t offset = 0;
  for (;;) {
    auto [e, k] = co_await sock.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    if (k && got == 0) out.first_byte_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    for (std::size_t i = 0; i < k;) {
      if (offset == have) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, len - checked));
        if (n == 0) co_return Outcome{false, 0, "more bytes than asked for"};
        pat.fill(want.data(), n);
        have = n, offset = 0, checked += n;
      }
      const std::size_t m = std::min(k - i, have - offset);
      if (std::memcmp(buf.data() + i, want.data() + offset, m) != 0)
        co_return Outcome{false, 0, "a wrong byte after " + std::to_string(got + i)};
      i += m, offset += m;
    }
    got += k;
    if (e) break;
  }
  if (got != len) co_return Outcome{false, 0, "received " + std::to_string(got) + " of " + std::to_string(len)};
  out.ok = true;
  co_return out;
}

// The connections are spread over a few threads, so that checking what arrives never holds
// back the forwarder being measured (one thread checked about 300 MiB/s here).
int load(std::uint16_t port, char mode, std::uint64_t len, int conns) {
  const int threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()) / 4, 1, std::min(conns, 4));
  std::vector<std::unique_ptr<asio::io_context>> ios;
  for (int t = 0; t < threads; ++t) ios.push_back(std::make_unique<asio::io_context>());
  std::vector<Outcome> results(static_cast<std::size_t>(conns));
  const auto start = Clock::now();
  for (int i = 0; i < conns; ++i)
    asio::co_spawn(*ios[static_cast<std::size_t>(i % threads)], one_load(port, mode, len),
                   [&results, i](std::exception_ptr p, Outcome o) {
                     results[static_cast<std::size_t>(i)] = p ? Outcome{false, 0, "exception"} : std::move(o);
                   });
  std::vector<std::thread> running;
  for (auto& io : ios) running.emplace_back([&io] { io->run(); });
  for (auto& t : running) t.join();
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> ttfb;
  for (const auto& r : results) {
    if (!r.ok) {
      std::cerr << "a connection failed: " << r.error << "\n";
      return 1;
    }
    ttfb.push_back(r.first_byte_ms);
  }
  std::sort(ttfb.begin(), ttfb.end());
  const double p99 = ttfb[std::min(ttfb.size() - 1, static_cast<std::size_t>(ttfb.size() * 0.99))];
  std::printf("seconds=%.3f p99_first_byte_ms=%.1f\n", secs, p99);
  return 0;
}

class Trusting : public vaska::Handler {
 public:
  asio::awaitable<std::expected<bool, vaska::Error>> check_server_key(const vaska::PublicKey&) override { co_return true; }
  bool wants_data_callbacks() const override { return false; }
};

using bench::load_key;

struct OursArgs {
  std::uint16_t ssh_port, target_port, listen_port;
  std::string key, cipher;
};

// The socket and the handshake, on the lane of the session's name: where the program makes
// a session's connection and where the relays of its tunnels run. Says why it failed.
asio::awaitable<std::optional<vaska::Handle>> connect_ssh(OursArgs a) {
  auto ex = co_await asio::this_coro::executor;
  tcp::socket sock(ex);
  auto [ec] = co_await sock.async_connect({asio::ip::make_address("127.0.0.1"), a.ssh_port}, asio::as_tuple(asio::use_awaitable));
  if (ec) {
    std::cerr << "connect: " << ec.message() << "\n";
    co_return std::nullopt;
  }
  // The program's own configuration (its window and packet sizes), with the cipher asked for.
  auto config = std::make_shared<vaska::Config>(*ssh::session_client_config(ssh::SshConnectRequest{}));
  if (!a.cipher.empty()) {
    const auto slash = a.cipher.find('/');
    config->preferred.cipher = {a.cipher.substr(0, slash)};
    if (slash != std::string::npos) config->preferred.mac = {a.cipher.substr(slash + 1)};
  }
  auto h = co_await vaska::client_connect(ex, config, std::make_unique<vaska::async::TcpStream>(std::move(sock)),
                                          std::make_unique<Trusting>());
  if (!h) {
    std::cerr << "handshake: " << h.error().text() << "\n";
    co_return std::nullopt;
  }
  co_return std::move(*h);
}

// Logs in, opens the shell, registers the session and runs the program's shell loop.
asio::awaitable<void> run_session(OursArgs a, marvolt::session::SshSessionReceiver receiver, std::shared_ptr<std::atomic<int>> state) {
  auto connecting = connect_ssh(a);
  auto h = co_await ssh::run_on(marvolt::runtime::connection_lane("bench").get_executor(), std::move(connecting));
  if (!h) {
    state->store(-1);
    co_return;
  }
  const passwd* pw = getpwuid(getuid());
  auto key = load_key(a.key);
  if (!key) {
    std::cerr << "cannot read the key\n";
    state->store(-1);
    co_return;
  }
  auto ok = co_await h->authenticate_publickey(pw ? pw->pw_name : "root", key);
  if (!ok || !*ok) { std::cerr << "login refused\n"; state->store(-1); co_return; }
  auto channel = co_await h->channel_open_session();
  if (!channel) { std::cerr << "channel: " << channel.error().text() << "\n"; state->store(-1); co_return; }
  // Ends when the channel does, so nothing is left running on the server after the bench.
  (void)co_await channel->exec(true, "cat > /dev/null");
  auto client = std::make_shared<ssh::ClientHandleLock>(std::move(*h));
  auto shared = ssh::share_channel(std::move(*channel));
  marvolt::zmodem::ZmodemHandler zmodem;
  ssh::SessionLogger log;
  state->store(1);
  co_await ssh::run_shell_loop(std::nullopt, std::move(receiver), client, shared, "bench", zmodem, log,
                               marvolt::session::make_size_cell(marvolt::session::pack_size(80, 24)), {});
}

int ours(OursArgs a) {
  marvolt::runtime::start();
  ssh::install_live_tunnels();
  auto [sender, receiver] = marvolt::session::make_session_queue();
  marvolt::session::SshSessionEntry entry;
  entry.sender = std::move(sender);
  entry.generation = marvolt::session::next_session_generation();
  entry.requested_size = marvolt::session::make_size_cell(marvolt::session::pack_size(80, 24));
  marvolt::session::insert_session("bench", std::move(entry));
  auto state = std::make_shared<std::atomic<int>>(0);
  asio::co_spawn(marvolt::runtime::io(), run_session(a, std::move(receiver), state), asio::detached);
  while (state->load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (state->load() < 0) {
    std::cerr << "the session did not start\n";
    return 1;
  }
  auto info = ssh::tunnel::tunnel_create({"bench-l", "bench", marvolt::models::TunnelType::Local, "127.0.0.1",
                                          a.listen_port, "127.0.0.1", a.target_port, "bench"});
  if (!info) {
    std::cerr << info.error() << "\n";
    return 1;
  }
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  std::_Exit(0);  // the runtime's threads are not wound down for a benchmark
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 2 && a[0] == "serve") {
    asio::io_context io;
    asio::co_spawn(io, serve(static_cast<std::uint16_t>(std::stoi(a[1]))), asio::detached);
    io.run();
    return 0;
  }
  if (a.size() == 6 && a[0] == "ours")
    return ours({static_cast<std::uint16_t>(std::stoi(a[1])), static_cast<std::uint16_t>(std::stoi(a[4])),
                 static_cast<std::uint16_t>(std::stoi(a[5])), a[2], a[3]});
  if (a.size() == 5 && a[0] == "load")
    return load(static_cast<std::uint16_t>(std::stoi(a[1])), a[2][0], std::stoull(a[3]), std::stoi(a[4]));
  std::cerr << "usage: tunnel_bench serve PORT | ours SSH_PORT KEY CIPHER TARGET_PORT LISTEN_PORT | "
               "load PORT u|d BYTES CONNECTIONS\n";
  return 2;
}
