// The client library's side of bench/ssh_vs_openssh: one measurement per run, printed as
// "seconds=<s> bytes=<n> maxrss_kib=<k> cpu_seconds=<user+system>".
//
//   ssh_client_bench download PORT KEY CIPHER BYTES   exec `head -c BYTES /dev/zero`
//   ssh_client_bench upload   PORT KEY CIPHER BYTES   exec `cat > /dev/null`, send BYTES
//   ssh_client_bench connect  PORT KEY CIPHER N       N times: connect, key exchange,
//                                                     Ed25519 login, `exec true`
// KEY is a PEM private key; the login user is the current user. A run succeeds only when
// every byte arrived (download) and every remote command exited with status 0; otherwise
// it prints the reason and exits with 1.

#include "bench_login.hpp"
#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "ssh_protocol/async/stream.hpp"
#include "ssh_protocol/client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace asio = boost::asio;

namespace {

struct Args {
  std::string mode;
  std::uint16_t port = 0;
  std::string key_path;
  std::string cipher;
  std::uint64_t amount = 0;
  std::uint64_t bytes = 0;
  std::string error;
};

asio::awaitable<void> body(Args& a) {
  auto key = benchlogin::load_key(a.key_path);
  if (!key) {
    a.error = "cannot read key";
    co_return;
  }
  const std::uint64_t rounds = a.mode == "connect" ? a.amount : 1;
  for (std::uint64_t i = 0; i < rounds; ++i) {
    auto h = co_await benchlogin::open(a.port, a.cipher, key);
    if (!h) {
      a.error = h.error().text();
      co_return;
    }
    auto ch = co_await h->channel_open_session();
    if (!ch) {
      a.error = ch.error().text();
      co_return;
    }
    std::optional<std::uint32_t> status;
    if (a.mode == "download") {
      std::string command = "head -c " + std::to_string(a.amount) + " /dev/zero";
      co_await ch->exec(false, std::move(command));
      for (;;) {
        auto m = co_await ch->wait();
        if (!m) break;
        if (auto* d = std::get_if<vaska::msg::Data>(&*m)) a.bytes += d->data.size();
        else if (auto* st = std::get_if<vaska::msg::ExitStatus>(&*m)) status = st->exit_status;
      }
      if (a.bytes != a.amount) {
        a.error = "the download ended after " + std::to_string(a.bytes) + " of " + std::to_string(a.amount) + " bytes";
        co_return;
      }
    } else if (a.mode == "upload") {
      std::string command = "cat > /dev/null";
      co_await ch->exec(false, std::move(command));
      auto tx = ch->make_writer();
      std::vector<std::uint8_t> block(256 * 1024, 0);
      while (a.bytes < a.amount) {
        const auto n = std::min<std::uint64_t>(block.size(), a.amount - a.bytes);
        auto w = co_await tx.write_all({block.data(), static_cast<std::size_t>(n)});
        if (!w) {
          a.error = w.error().message();
          co_return;
        }
        a.bytes += n;
      }
      co_await tx.shutdown();
      for (;;) {
        auto m = co_await ch->wait();
        if (!m) break;
        if (auto* st = std::get_if<vaska::msg::ExitStatus>(&*m)) status = st->exit_status;
      }
    } else {
      std::string command = "true";
      co_await ch->exec(false, std::move(command));
      for (;;) {
        auto m = co_await ch->wait();
        if (!m) break;
        if (auto* st = std::get_if<vaska::msg::ExitStatus>(&*m)) status = st->exit_status;
      }
    }
    if (status != 0u) {
      a.error = status ? "the remote command exited with status " + std::to_string(*status)
                       : "the channel ended without an exit status";
      co_return;
    }
    co_await h->disconnect(vaska::DisconnectCode::ByApplication, "", "");
    auto end = co_await h->join();
    (void)end;
  }
}

asio::awaitable<void> run(Args* a) { co_await body(*a); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s download|upload|connect PORT KEY CIPHER AMOUNT\n", argv[0]);
    return 2;
  }
  Args a;
  a.mode = argv[1];
  a.port = static_cast<std::uint16_t>(std::stoi(argv[2]));
  a.key_path = argv[3];
  a.cipher = argv[4];
  a.amount = std::stoull(argv[5]);
  const double secs = benchlogin::run_timed(run(&a));
  return benchlogin::report(secs, a.bytes, a.error);
}
