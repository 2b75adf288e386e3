#pragma once
// Shared pieces of the SSH interop tests: real servers started on loopback from
// tests/fixtures/sshd, client keys loaded with OpenSSL, and a small synchronous runner
// for the library's coroutines.

#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "ssh_protocol/async/stream.hpp"
#include "ssh_protocol/client.hpp"
#include "ssh_protocol/wire.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include "ssh_protocol/log.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

namespace sshtest {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// VASKA_TEST_LOG=trace|debug|... sends the library's log lines to standard error.
inline void setup_logging() {
  static bool done = false;
  if (done) return;
  done = true;
  const char* lvl = std::getenv("VASKA_TEST_LOG");
  if (!lvl) return;
  auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
  const auto level = spdlog::level::from_str(lvl);
  vaska::log::set_logger_factory([sink, level](std::string_view target) {
    auto l = std::make_shared<spdlog::logger>(std::string(target), sink);
    l->set_level(level);
    return l;
  });
}

inline std::string fixtures() { return MARVOLT_FIXTURES_DIR "/sshd"; }

inline std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

inline int run_shell(const std::string& cmd, std::string* out = nullptr) {
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  std::string acc;
  while (size_t n = fread(buf, 1, sizeof buf, p)) acc.append(buf, n);
  const int rc = pclose(p);
  if (out) *out = acc;
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// The per-connection sshd processes that serve a listener started by start-sshd (the
// children of the pid in its sshd.pid): killing one drops that connection only.
inline std::vector<int> sshd_connection_processes(const std::filesystem::path& pid_file) {
  std::string out;
  run_shell("pgrep -P \"$(cat " + shell_quote(pid_file.string()) + ")\"", &out);
  std::vector<int> pids;
  std::istringstream in(out);
  for (int pid; in >> pid;) pids.push_back(pid);
  return pids;
}

inline std::uint16_t free_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

// A server on 127.0.0.1 with a throw-away configuration, stopped when released.
class Server {
 public:
  enum class Kind { OpenSsh, Dropbear };
  // `files` are written into the server's folder before it starts (name, content; "@DIR@"
  // in a content stands for the folder).
  explicit Server(Kind kind, std::vector<std::string> options = {},
                  std::vector<std::pair<std::string, std::string>> files = {})
      : kind_(kind) {
    setup_logging();
    char tmpl[] = "/tmp/vaska-sshd-XXXXXX";
    dir_ = mkdtemp(tmpl);
    for (auto [name, content] : files) {
      for (auto at = content.find("@DIR@"); at != std::string::npos; at = content.find("@DIR@", at))
        content.replace(at, 5, dir_);
      std::ofstream(dir_ + "/" + name) << content;
    }
    // A free port can be taken by a parallel test before the server binds it; the script
    // then exits 75 and another port is tried.
    std::string out;
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = free_port();
      std::string cmd = fixtures() + (kind == Kind::OpenSsh ? "/start-sshd " : "/start-dropbear ") +
                        shell_quote(dir_) + " " + std::to_string(port_);
      for (auto& o : options) cmd += " " + shell_quote(o);
      cmd += " 2>&1";
      out.clear();
      const int rc = run_shell(cmd, &out);
      ok_ = rc == 0;
      if (rc != 75) break;
    }
    if (!ok_) ADD_FAILURE() << "server did not start: " << out;
  }
  ~Server() {
    // A failed test shows what the server said: often the only trace of why a peer hung up.
    if (::testing::Test::HasFailure()) {
      const std::string text = log();
      const std::size_t keep = 4096;
      std::fprintf(stderr, "---- %s on port %u (%s), last of its log:\n%s\n----\n",
                   kind_ == Kind::OpenSsh ? "sshd" : "dropbear", static_cast<unsigned>(port_), dir_.c_str(),
                   text.size() > keep ? text.substr(text.size() - keep).c_str() : text.c_str());
    }
    run_shell(fixtures() + "/stop " + shell_quote(dir_));
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  bool ok() const { return ok_; }
  std::uint16_t port() const { return port_; }
  const std::string& dir() const { return dir_; }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::string password() const {
    std::ifstream f(path("password"));
    std::string s;
    std::getline(f, s);
    return s;
  }
  std::string log() const {
    std::ifstream f(path(kind_ == Kind::OpenSsh ? "sshd.log" : "dropbear.log"));
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }

 private:
  Kind kind_;
  std::string dir_;
  std::uint16_t port_ = 0;
  bool ok_ = false;
};

inline std::shared_ptr<const vaska::KeyPair> load_key(const std::string& path,
                                                      std::optional<vaska::RsaHash> rsa = vaska::RsaHash::Sha256) {
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return nullptr;
  EVP_PKEY* k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  fclose(f);
  if (!k) return nullptr;
  vaska::EvpPkeyPtr p(k, vaska::EvpPkeyDeleter{});
  auto kp = vaska::KeyPair::from_evp(p, EVP_PKEY_get_base_id(k) == EVP_PKEY_RSA ? rsa : std::nullopt);
  if (!kp) return nullptr;
  return std::make_shared<const vaska::KeyPair>(std::move(*kp));
}

inline std::string read_file(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Accepts any host key and remembers its type.
class AcceptingHandler : public vaska::Handler {
 public:
  explicit AcceptingHandler(std::shared_ptr<std::string> seen = nullptr) : seen_(std::move(seen)) {}
  asio::awaitable<std::expected<bool, vaska::Error>> check_server_key(const vaska::PublicKey& key) override {
    if (seen_) *seen_ = std::string(key.key_type_name());
    co_return true;
  }

 private:
  std::shared_ptr<std::string> seen_;
};

// Runs a coroutine on a small thread pool and waits for its value (or a timeout).
template <class T>
T run(asio::awaitable<T> (*f)(void*), void* arg, std::chrono::seconds timeout = 60s) {
  asio::thread_pool pool(2);
  std::promise<T> p;
  auto fut = p.get_future();
  asio::co_spawn(pool, f(arg), [&](std::exception_ptr e, T v) {
    if (e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& x) {
        ADD_FAILURE() << "coroutine threw: " << x.what();
      }
      p.set_value(T{});
      return;
    }
    p.set_value(std::move(v));
  });
  if (fut.wait_for(timeout) != std::future_status::ready) {
    ADD_FAILURE() << "timed out";
    pool.stop();
    pool.join();
    return T{};
  }
  T v = fut.get();
  pool.join();
  return v;
}

inline asio::awaitable<std::expected<vaska::Handle, vaska::Error>> connect(
    std::uint16_t port, std::shared_ptr<const vaska::Config> config,
    std::unique_ptr<vaska::Handler> handler = std::make_unique<AcceptingHandler>()) {
  auto ex = co_await asio::this_coro::executor;
  asio::ip::tcp::socket sock(ex);
  auto [ec] = co_await sock.async_connect({asio::ip::make_address("127.0.0.1"), port},
                                          asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::unexpected(vaska::Error::io(ec));
  sock.set_option(asio::ip::tcp::no_delay(true));
  co_return co_await vaska::client_connect(ex, std::move(config),
                                           std::make_unique<vaska::async::TcpStream>(std::move(sock)),
                                           std::move(handler));
}

struct ExecResult {
  bool ok = false;
  std::string error;
  std::string out;
  std::string err;
  std::optional<std::uint32_t> status;
  std::optional<std::string> signal;
};

// Runs `command` on a new session channel and collects everything until the channel ends.
inline asio::awaitable<ExecResult> exec(vaska::Handle& h, std::string command, std::string input = {}) {
  ExecResult r;
  auto ch = co_await h.channel_open_session();
  if (!ch) {
    r.error = "open: " + ch.error().text();
    co_return r;
  }
  if (auto s = co_await ch->exec(true, std::move(command)); !s) {
    r.error = "exec: " + s.error().text();
    co_return r;
  }
  if (!input.empty()) {
    if (auto d = co_await ch->data(vaska::as_bytes(input)); !d) {
      r.error = "data: " + d.error().text();
      co_return r;
    }
  }
  co_await ch->eof();
  while (auto m = co_await ch->wait()) {
    if (auto* d = std::get_if<vaska::msg::Data>(&*m)) r.out.append(d->data.view());
    else if (auto* e = std::get_if<vaska::msg::ExtendedData>(&*m)) r.err.append(e->data.view());
    else if (auto* s = std::get_if<vaska::msg::ExitStatus>(&*m)) r.status = s->exit_status;
    else if (auto* g = std::get_if<vaska::msg::ExitSignal>(&*m)) r.signal = std::string(g->signal_name.name());
    else if (std::holds_alternative<vaska::msg::Failure>(*m)) r.error = "exec refused";
  }
  r.ok = r.error.empty();
  co_return r;
}

inline std::string user() {
  const char* u = std::getenv("USER");
  std::string out;
  if (run_shell("id -un", &out) == 0 && !out.empty()) {
    out.erase(out.find_last_not_of("\n") + 1);
    return out;
  }
  return u ? u : "root";
}

}  // namespace sshtest
