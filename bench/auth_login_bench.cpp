// The program's side of bench/login_vs_openssh: ROUNDS times a whole login as a session
// makes it: the session's direct route (its client configuration, TCP connect with
// keep-alive, key exchange with the server key checked by the session's client handler),
// the authentication chain with an Ed25519 key given as text, `exec true`. Prints
// "seconds=<s> rounds=<n>" and exits 1 when any round does not log in or `true` does not
// exit 0.
//
//   auth_login_bench PORT KEY_FILE ROUNDS
//
// The known hosts live in a throw-away store; the server key is trusted once before the
// clock starts, as a user would have done at the first connection.

#include "db/connection.hpp"
#include "db/init.hpp"
#include "session/ssh/auth_chain.hpp"
#include "session/ssh/client.hpp"
#include "session/ssh/connection_plan.hpp"
#include "session/ssh/direct_route.hpp"
#include "session/ssh/hostkey.hpp"
#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "ssh_protocol/client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace asio = boost::asio;
namespace ssh = marvolt::session::ssh;

namespace {

struct Bench {
  std::uint16_t port = 0;
  std::string key_text;
  std::string user;
  std::string error;
};

// The session's own direct route: its client configuration, TCP connect with keep-alive,
// the handshake under the connect timeout, the session's client handler checking the key.
asio::awaitable<std::expected<vaska::Handle, ssh::RouteFailure>> connect(Bench& b) {
  ssh::SshConnectRequest request;
  request.host = "127.0.0.1";
  request.port = b.port;
  request.username = b.user;
  const ssh::RouteTarget target{"bench", "127.0.0.1", b.port, 15};
  const std::uint16_t port = b.port;
  ssh::HandlerFactory handler = [port] { return ssh::new_client_handler("bench", "127.0.0.1", port); };
  co_return co_await ssh::connect_direct_route(target, ssh::session_client_config(request), std::move(handler));
}

// One login; false with the reason in b.error.
asio::awaitable<bool> login_once(Bench& b) {
  auto h = co_await connect(b);
  if (!h) {
    b.error = "connect: " + h.error().message;
    co_return false;
  }
  std::optional<std::string> none, key = b.key_text, method = std::string("KEY");
  if (!co_await ssh::authenticate_session(*h, "bench", b.user, none, key, none, none, method)) {
    b.error = "login refused";
    co_return false;
  }
  auto ch = co_await h->channel_open_session();
  if (!ch) {
    b.error = "channel: " + ch.error().text();
    co_return false;
  }
  co_await ch->exec(true, "true");
  std::optional<std::uint32_t> status;
  while (auto m = co_await ch->wait())
    if (auto* s = std::get_if<vaska::msg::ExitStatus>(&*m)) status = s->exit_status;
  co_await h->disconnect(vaska::DisconnectCode::ByApplication, "", "");
  if (status != 0u) {
    b.error = "`true` exited with " + (status ? std::to_string(*status) : std::string("no status"));
    co_return false;
  }
  co_return true;
}

asio::awaitable<int> bench_main(Bench& b, int rounds, double& seconds) {
  // The first meeting, trusted as the user would.
  {
    auto h = co_await connect(b);
    if (h || !h.error().host_key_pending || !ssh::confirm_host_key("bench")) {
      b.error = "the first connection did not ask about the server key";
      co_return 1;
    }
  }
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i)
    if (!co_await login_once(b)) co_return 1;
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: auth_login_bench PORT KEY_FILE ROUNDS\n");
    return 2;
  }
  Bench b;
  b.port = static_cast<std::uint16_t>(std::atoi(argv[1]));
  std::ifstream f(argv[2]);
  std::stringstream ss;
  ss << f.rdbuf();
  b.key_text = ss.str();
  const int rounds = std::atoi(argv[3]);
  if (const passwd* pw = getpwuid(getuid())) b.user = pw->pw_name;

  // A throw-away store for the known hosts.
  char tmpl[] = "/tmp/marvolt-login-bench-XXXXXX";
  const std::filesystem::path home = mkdtemp(tmpl);
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  if (auto r = marvolt::db::init_database(); !r) {
    std::fprintf(stderr, "store: %s\n", r.error().text().c_str());
    return 1;
  }

  asio::io_context io;
  int rc = 1;
  double seconds = 0;
  asio::co_spawn(io, bench_main(b, rounds, seconds), [&](std::exception_ptr e, int r) { rc = e ? 1 : r; });
  io.run();
  marvolt::db::close_db_connection();
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  if (rc != 0) {
    std::fprintf(stderr, "auth_login_bench: %s\n", b.error.c_str());
    return 1;
  }
  std::printf("seconds=%.6f rounds=%d\n", seconds, rounds);
  return 0;
}
