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

#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "ssh_protocol/async/stream.hpp"
#include "ssh_protocol/client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <openssl/pem.h>
#include <sys/resource.h>
#include <unistd.h>
#include <pwd.h>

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

class Trusting : public vaska::Handler {
 public:
  asio::awaitable<std::expected<bool, vaska::Error>> check_server_key(const vaska::PublicKey&) override {
    co_return true;
  }
  bool wants_data_callbacks() const override { return false; }
};

std::shared_ptr<const vaska::KeyPair> load_key(const std::string& path) {
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return nullptr;
  EVP_PKEY* k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  fclose(f);
  if (!k) return nullptr;
  auto kp = vaska::KeyPair::from_evp(vaska::EvpPkeyPtr(k, vaska::EvpPkeyDeleter{}));
  if (!kp) return nullptr;
  return std::make_shared<const vaska::KeyPair>(std::move(*kp));
}

std::string login_user() {
  const passwd* pw = getpwuid(getuid());
  return pw ? pw->pw_name : "root";
}

asio::awaitable<std::expected<vaska::Handle, vaska::Error>> open(Args& a, std::shared_ptr<const vaska::KeyPair> key) {
  auto ex = co_await asio::this_coro::executor;
  asio::ip::tcp::socket sock(ex);
  auto [ec] = co_await sock.async_connect({asio::ip::make_address("127.0.0.1"), a.port},
                                          asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::unexpected(vaska::Error::io(ec));
  sock.set_option(asio::ip::tcp::no_delay(true));
  auto config = std::make_shared<vaska::Config>();
  // CIPHER or CIPHER/MAC.
  if (!a.cipher.empty()) {
    const auto slash = a.cipher.find('/');
    config->preferred.cipher = {a.cipher.substr(0, slash)};
    if (slash != std::string::npos) config->preferred.mac = {a.cipher.substr(slash + 1)};
  }
  auto stream = std::make_unique<vaska::async::TcpStream>(std::move(sock));
  auto h = co_await vaska::client_connect(ex, config, std::move(stream), std::make_unique<Trusting>());
  if (!h) co_return h;
  auto ok = co_await h->authenticate_publickey(login_user(), key);
  if (!ok) co_return std::unexpected(ok.error());
  if (!*ok) co_return std::unexpected(vaska::Error(vaska::ErrorKind::NoAuthMethod));
  co_return h;
}

asio::awaitable<void> body(Args& a) {
  auto key = load_key(a.key_path);
  if (!key) {
    a.error = "cannot read key";
    co_return;
  }
  const std::uint64_t rounds = a.mode == "connect" ? a.amount : 1;
  for (std::uint64_t i = 0; i < rounds; ++i) {
    auto h = co_await open(a, key);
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
  asio::io_context io(1);
  const auto t0 = std::chrono::steady_clock::now();
  asio::co_spawn(io, run(&a), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  io.run();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  if (!a.error.empty()) {
    std::fprintf(stderr, "error: %s\n", a.error.c_str());
    return 1;
  }
  const double cpu = static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                     static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  std::printf("seconds=%.4f bytes=%llu maxrss_kib=%ld cpu_seconds=%.4f\n", secs, static_cast<unsigned long long>(a.bytes),
              u.ru_maxrss, cpu);
  return 0;
}
