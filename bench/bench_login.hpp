#pragma once
// What the SSH client benchmarks share: a public-key login to a loopback sshd with a chosen
// cipher (and MAC), and the one line of figures each run prints.

#include "bench_key.hpp"
#include "known_hosts.hpp"
#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "ssh_protocol/async/stream.hpp"
#include "ssh_protocol/client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <openssl/pem.h>
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

namespace benchlogin {

namespace asio = boost::asio;

class Trusting : public vaska::Handler {
 public:
  asio::awaitable<std::expected<bool, vaska::Error>> check_server_key(const vaska::PublicKey&) override {
    co_return true;
  }
  bool wants_data_callbacks() const override { return false; }
};

using bench::load_key;

// Accepts the server's key only when the known hosts file lists it for the host; the
// reason of a refusal goes to `why`.
class KnownHostsChecking : public vaska::Handler {
 public:
  KnownHostsChecking(std::string file, std::string host, std::uint16_t port, std::shared_ptr<std::string> why)
      : file_(std::move(file)), host_(std::move(host)), port_(port), why_(std::move(why)) {}
  asio::awaitable<std::expected<bool, vaska::Error>> check_server_key(const vaska::PublicKey& key) override {
    auto refused = bench::check_known_host(file_, host_, port_, key);
    if (refused) *why_ = *refused;
    co_return !refused;
  }
  bool wants_data_callbacks() const override { return false; }

 private:
  std::string file_, host_;
  std::uint16_t port_;
  std::shared_ptr<std::string> why_;
};

inline std::string login_user() {
  const passwd* pw = getpwuid(getuid());
  return pw ? pw->pw_name : "root";
}

// The client configuration preferring `cipher`: "", CIPHER or CIPHER/MAC.
inline std::shared_ptr<vaska::Config> config_for(const std::string& cipher) {
  auto config = std::make_shared<vaska::Config>();
  if (!cipher.empty()) {
    const auto slash = cipher.find('/');
    config->preferred.cipher = {cipher.substr(0, slash)};
    if (slash != std::string::npos) config->preferred.mac = {cipher.substr(slash + 1)};
  }
  return config;
}

// Connects to 127.0.0.1:port and logs in with the key; `cipher` is "", CIPHER or CIPHER/MAC.
inline asio::awaitable<std::expected<vaska::Handle, vaska::Error>> open(std::uint16_t port, std::string cipher,
                                                                        std::shared_ptr<const vaska::KeyPair> key) {
  auto ex = co_await asio::this_coro::executor;
  asio::ip::tcp::socket sock(ex);
  auto [ec] = co_await sock.async_connect({asio::ip::make_address("127.0.0.1"), port},
                                          asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::unexpected(vaska::Error::io(ec));
  sock.set_option(asio::ip::tcp::no_delay(true));
  auto stream = std::make_unique<vaska::async::TcpStream>(std::move(sock));
  auto h = co_await vaska::client_connect(ex, config_for(cipher), std::move(stream), std::make_unique<Trusting>());
  if (!h) co_return h;
  auto ok = co_await h->authenticate_publickey(login_user(), key);
  if (!ok) co_return std::unexpected(ok.error());
  if (!*ok) co_return std::unexpected(vaska::Error(vaska::ErrorKind::NoAuthMethod));
  co_return h;
}

// Connects to host:port, checks the server's key against the known hosts file and logs in
// as `user` with the key; `cipher` is "", CIPHER or CIPHER/MAC. The failure as text.
inline asio::awaitable<std::expected<vaska::Handle, std::string>> open_checked(
    std::string host, std::uint16_t port, std::string user, std::string cipher,
    std::shared_ptr<const vaska::KeyPair> key, std::string known_hosts) {
  using R = std::expected<vaska::Handle, std::string>;
  auto ex = co_await asio::this_coro::executor;
  asio::ip::tcp::resolver resolver(ex);
  auto [rec, endpoints] =
      co_await resolver.async_resolve(host, std::to_string(port), asio::as_tuple(asio::use_awaitable));
  if (rec) co_return R(std::unexpected("cannot resolve " + host + ": " + rec.message()));
  asio::ip::tcp::socket sock(ex);
  auto [ec, ep] = co_await asio::async_connect(sock, endpoints, asio::as_tuple(asio::use_awaitable));
  (void)ep;
  if (ec) co_return R(std::unexpected("cannot connect to " + host + ": " + ec.message()));
  sock.set_option(asio::ip::tcp::no_delay(true));
  auto why = std::make_shared<std::string>();
  auto stream = std::make_unique<vaska::async::TcpStream>(std::move(sock));
  auto h = co_await vaska::client_connect(ex, config_for(cipher), std::move(stream),
                                          std::make_unique<KnownHostsChecking>(known_hosts, host, port, why));
  if (!h) co_return R(std::unexpected(why->empty() ? h.error().text() : *why));
  auto ok = co_await h->authenticate_publickey(std::move(user), key);
  if (!ok) co_return R(std::unexpected(ok.error().text()));
  if (!*ok) co_return R(std::unexpected(std::string("the server refused the key")));
  co_return R(std::move(*h));
}

// Runs the task on one thread until it ends; the seconds it took.
inline double run_timed(asio::awaitable<void> task) {
  asio::io_context io(1);
  const auto t0 = std::chrono::steady_clock::now();
  asio::co_spawn(io, std::move(task), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  io.run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// "seconds=<s> bytes=<n> maxrss_kib=<k> cpu_seconds=<user+system>" of this process, or the
// error on standard error; the exit status.
inline int report(double seconds, std::uint64_t bytes, const std::string& error) {
  if (!error.empty()) {
    std::fprintf(stderr, "error: %s\n", error.c_str());
    return 1;
  }
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const double cpu = static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                     static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  std::printf("seconds=%.4f bytes=%llu maxrss_kib=%ld cpu_seconds=%.4f\n", seconds,
              static_cast<unsigned long long>(bytes), u.ru_maxrss, cpu);
  return 0;
}

}  // namespace benchlogin
