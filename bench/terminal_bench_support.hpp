#pragma once
// What the benches of SSH terminal sessions share: the connection task that logs in to the
// bench's sshd with its password and runs the real shell loop, the start parameters, and
// runs on the runtime. start_bench sets it all up.
#include "runtime/events.hpp"
#include "runtime/runtime.hpp"
#include "session/ssh/session.hpp"
#include "ssh_protocol/async/stream.hpp"
#include "ssh_protocol/client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace asio = boost::asio;
namespace ssh = marvolt::session::ssh;
namespace session = marvolt::session;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace terminal_bench {

inline std::uint16_t g_port = 0;
inline std::string g_password;

class AcceptAll : public vaska::Handler {
 public:
  asio::awaitable<std::expected<bool, vaska::Error>> check_server_key(const vaska::PublicKey&) override {
    co_return true;
  }
};

inline std::string login_user() {
  char buf[256] = {};
  return getlogin_r(buf, sizeof buf) == 0 ? buf : std::string(getenv("USER") ? getenv("USER") : "root");
}

// A page that takes one session's output more slowly than it comes, as a browser behind the
// bridge can: the bytes of that session's stream events stay counted against its stream and
// are let go in order at a fixed rate, so the session's loop meets its backlog bound and
// stops reading its channel. The other sessions' events are taken at once.
class SlowTaker {
 public:
  SlowTaker(std::string id, double bytes_per_second)
      : id_(std::move(id)), rate_(bytes_per_second), worker_([this] { release_loop(); }) {}
  ~SlowTaker() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    worker_.join();
  }
  SlowTaker(const SlowTaker&) = delete;
  SlowTaker& operator=(const SlowTaker&) = delete;

  void take(const marvolt::runtime::OutgoingEvent& e, std::string_view id, std::size_t bytes) {
    if (id != id_ || !e.is_stream()) return;
    auto hold = e.hold(bytes);
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    last_due_ = std::max(last_due_, now) +
                std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(bytes / rate_));
    held_.emplace_back(last_due_, std::move(hold));
    changed_.notify_all();
  }

 private:
  void release_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stop_ || !held_.empty(); });
      if (stop_) return;
      const auto due = held_.front().first;
      if (changed_.wait_until(lock, due, [&] { return stop_; })) return;
      auto released = std::move(held_.front().second);
      held_.pop_front();
      lock.unlock();
      released.reset();  // the stream may wake its producer here
      lock.lock();
    }
  }

  std::string id_;
  double rate_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<Clock::time_point, marvolt::runtime::DeliveryHold>> held_;
  Clock::time_point last_due_{};
  bool stop_ = false;
  std::thread worker_;
};

// The page: an event sink. `on_event(event, id, payload)` sees every event that names a
// session, under the lock; waiters are woken after each. With `slow` set, one session's
// output is taken at its rate.
struct PageSink {
  std::mutex mutex;
  std::condition_variable changed;
  std::unique_ptr<SlowTaker> slow;

  template <class F>
  void install(F on_event) {
    marvolt::runtime::install_event_sink([this, on_event](const marvolt::runtime::OutgoingEvent& e) {
      const auto& o = e.payload.as_object();
      const auto* idv = o.if_contains("id");
      if (!idv || !idv->is_string()) return;
      if (slow) {
        const auto* data = o.if_contains("data");
        slow->take(e, idv->as_string(), data && data->is_string() ? data->as_string().size() : 0);
      }
      std::lock_guard lock(mutex);
      on_event(std::string_view(e.event), std::string_view(idv->as_string()), o);
      changed.notify_all();
    });
  }
  template <class P>
  bool wait(P pred, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, pred);
  }
};

// The connection task: password login, PTY, shell or command, ready, the real shell loop.
inline asio::awaitable<void> connection_task(ssh::SshSessionHandOff h) {
  const std::string id = h.request.id;
  auto ex = co_await asio::this_coro::executor;
  asio::ip::tcp::socket sock(ex);
  auto [ec] = co_await sock.async_connect({asio::ip::make_address("127.0.0.1"), h.port},
                                          asio::as_tuple(asio::use_awaitable));
  std::optional<vaska::Handle> handle;
  if (!ec) {
    sock.set_option(asio::ip::tcp::no_delay(true));
    auto connected = co_await vaska::client_connect(ex, std::make_shared<vaska::Config>(),
                                                    std::make_unique<vaska::async::TcpStream>(std::move(sock)),
                                                    std::make_unique<AcceptAll>());
    if (connected) {
      std::string password = g_password;
      auto ok = co_await connected->authenticate_password(h.username, password);
      if (ok && *ok) handle.emplace(std::move(*connected));
    }
  }
  std::optional<vaska::Channel> channel;
  if (handle) {
    auto opened = co_await handle->channel_open_session();
    if (opened) channel.emplace(std::move(*opened));
  }
  if (!channel) {
    fmt::print(stderr, "session {}: login or channel failed\n", id);
    ssh::cleanup_session_if_current(id, h.generation);
    co_return;
  }
  (void)co_await channel->request_pty(true, "xterm-256color", h.request.cols, h.request.rows, 0, 0);
  if (h.request.remote_shell) (void)co_await channel->exec(true, *h.request.remote_shell);
  else (void)co_await channel->request_shell(true);
  ssh::mark_session_ready(id);
  ssh::SessionLogger log;
  auto client = std::make_shared<ssh::ClientHandleLock>(std::move(*handle));
  marvolt::zmodem::ZmodemHandler zmodem;
  co_await ssh::run_shell_loop(std::nullopt, std::move(h.receiver), client, ssh::share_channel(std::move(*channel)),
                               id, zmodem, log, h.requested_size, nullptr);
  ssh::cleanup_session_if_current(id, h.generation);
}

inline asio::awaitable<void> no_local_command(std::string, std::string, std::string) { co_return; }

template <class T>
inline T run(asio::awaitable<T> op) {
  return asio::co_spawn(marvolt::runtime::io(), std::move(op), asio::use_future).get();
}

inline session::SshStartParams params(const std::string& id) {
  session::SshStartParams p;
  p.id = id;
  p.host = "127.0.0.1";
  p.port = g_port;
  p.username = login_user();
  p.cols = 120;
  p.rows = 40;
  return p;
}

inline bool start_and_wait(session::SshStartParams p) {
  const std::string id = p.id;
  if (!run(ssh::start_ssh_session(std::move(p)))) return false;
  for (int i = 0; i < 600; ++i) {
    if (session::session_exists(id) && !ssh::is_session_creating(id)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

inline asio::awaitable<bool> send(session::SshSessionSender s, session::SshSessionCommand c) {
  co_return co_await s.send(std::move(c));
}
// The bench's sshd (its port and password as given on the command line), the runtime, and
// the connection task for every session the bench starts.
inline void start_bench(const char* port, const char* password) {
  g_port = static_cast<std::uint16_t>(std::stoi(port));
  g_password = password;
  marvolt::runtime::start();
  ssh::provide_connection_ops({connection_task, no_local_command});
}

}  // namespace terminal_bench
