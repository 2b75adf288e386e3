#pragma once
// Shared pieces of the terminal-session tests: a stand-in for the page that records what
// the core sends it (and can take stream events slowly, as a busy page does), a connection
// task that logs in with the test server's password and hands the shell to the real shell
// loop, and helpers to start sessions and talk to them through their request queues.

#include "ssh_support.hpp"

#include "runtime/events.hpp"
#include "runtime/runtime.hpp"
#include "session/ssh/client.hpp"
#include "session/ssh/diagnostics.hpp"
#include "session/ssh/session.hpp"
#include "session/ssh/zmodem_bridge.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/serialize.hpp>

#include <condition_variable>
#include <csignal>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace termtest {

using namespace sshtest;
namespace json = boost::json;
namespace ssh = marvolt::session::ssh;
namespace session = marvolt::session;
using Clock = std::chrono::steady_clock;

inline void start_runtime() {
  static bool started = false;
  if (started) return;
  started = true;
  marvolt::runtime::start();
}

struct Event {
  std::string name;
  json::value payload;
  Clock::time_point at;
};

inline std::string text_of(const json::value& v, std::string_view key) {
  const auto* p = v.is_object() ? v.as_object().if_contains(key) : nullptr;
  return p && p->is_string() ? std::string(p->as_string()) : std::string();
}

// The page. Stream events (session-data) are held, as a page's socket holds them, until
// `take_delay` has passed for each (0: taken at once); ordinary events are recorded at once.
class Page {
 public:
  explicit Page(std::chrono::microseconds take_delay = {}) : take_delay_(take_delay) {
    start_runtime();
    if (take_delay_.count()) taker_ = std::thread([this] { take_slowly(); });
    marvolt::runtime::install_event_sink([this](const marvolt::runtime::OutgoingEvent& e) {
      Event ev{std::string(e.event), e.payload, Clock::now()};
      if (e.is_stream() && take_delay_.count()) {
        std::lock_guard lock(mutex_);
        const std::size_t size = json::serialize(e.payload).size();
        waiting_bytes_ += size;
        held_.push_back({std::move(ev), e.hold(size), size});
        ++changes_;
        changed_.notify_all();
        return;
      }
      record(std::move(ev));
    });
  }
  ~Page() {
    marvolt::runtime::install_event_sink(nullptr);
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      ++changes_;
      changed_.notify_all();
    }
    if (taker_.joinable()) taker_.join();
  }

  std::vector<Event> events(std::string_view name = {}, std::string_view id = {}) const {
    std::lock_guard lock(mutex_);
    std::vector<Event> out;
    for (const auto& e : events_) {
      if (!name.empty() && e.name != name) continue;
      if (!id.empty() && text_of(e.payload, "id") != id) continue;
      out.push_back(e);
    }
    return out;
  }
  // Everything the terminal of `id` has shown.
  std::string output(std::string_view id) const {
    std::lock_guard lock(mutex_);
    auto it = output_.find(std::string(id));
    return it == output_.end() ? std::string() : it->second;
  }
  std::size_t output_bytes(std::string_view id) const {
    std::lock_guard lock(mutex_);
    auto it = output_bytes_.find(std::string(id));
    return it == output_bytes_.end() ? 0 : it->second;
  }
  // The serialized size of the stream events the page holds and has not taken yet.
  std::size_t waiting_bytes() const {
    std::lock_guard lock(mutex_);
    return waiting_bytes_;
  }
  void clear_output(std::string_view id) {
    std::lock_guard lock(mutex_);
    output_.erase(std::string(id));
  }
  // A page that takes nothing while paused (a terminal that stopped consuming), then takes on.
  void pause(bool on) {
    std::lock_guard lock(mutex_);
    paused_ = on;
    changed_.notify_all();
  }
  // Keep only a running count for `id` (long floods).
  void count_only(std::string_view id, std::function<void(std::string_view)> each = {}) {
    std::lock_guard lock(mutex_);
    counted_[std::string(id)] = std::move(each);
  }

  // `done` runs without the lock (it may ask the page again); an event recorded meanwhile
  // makes it run once more rather than being missed.
  bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) const {
    const auto end = Clock::now() + limit;
    std::unique_lock lock(mutex_);
    for (;;) {
      const std::uint64_t seen = changes_;
      lock.unlock();
      const bool d = done();
      lock.lock();
      if (d) return true;
      if (!changed_.wait_until(lock, end, [&] { return changes_ != seen; })) {
        lock.unlock();
        return done();
      }
    }
  }
  bool wait_output(std::string_view id, std::string_view text, std::chrono::milliseconds limit = 20s) const {
    return wait_for([&] { return output(id).find(text) != std::string::npos; }, limit);
  }
  std::optional<Event> wait_event(std::string_view name, std::string_view id,
                                  std::chrono::milliseconds limit = 20s) const {
    std::optional<Event> found;
    wait_for(
        [&] {
          auto e = events(name, id);
          if (e.empty()) return false;
          found = e.front();
          return true;
        },
        limit);
    return found;
  }

 private:
  void record(Event ev) {
    std::lock_guard lock(mutex_);
    if (ev.name == "session-data") {
      const std::string id = text_of(ev.payload, "id");
      const std::string data = text_of(ev.payload, "data");
      output_bytes_[id] += data.size();
      if (auto c = counted_.find(id); c != counted_.end()) {
        if (c->second) c->second(data);
      } else {
        output_[id] += data;
      }
    }
    events_.push_back(std::move(ev));
    if (events_.size() > 100'000) events_.pop_front();
    ++changes_;
    changed_.notify_all();
  }
  void take_slowly() {
    for (;;) {
      Held next;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopping_ || (!paused_ && !held_.empty()); });
        if (stopping_) return;
        next = std::move(held_.front());
        held_.pop_front();
      }
      std::this_thread::sleep_for(take_delay_);
      {
        std::lock_guard lock(mutex_);
        waiting_bytes_ -= next.size;
      }
      record(std::move(next.event));
    }
  }

  std::chrono::microseconds take_delay_;
  mutable std::mutex mutex_;
  mutable std::condition_variable_any changed_;
  std::uint64_t changes_ = 0;  // grows with every notification
  std::deque<Event> events_;
  std::map<std::string, std::string> output_;
  std::map<std::string, std::size_t> output_bytes_;
  std::map<std::string, std::function<void(std::string_view)>> counted_;
  struct Held {
    Event event;
    marvolt::runtime::DeliveryHold hold;  // released once the page has taken it
    std::size_t size = 0;
  };
  std::deque<Held> held_;
  std::size_t waiting_bytes_ = 0;
  bool stopping_ = false;
  bool paused_ = false;
  std::thread taker_;
};

// ---- the connection task of the tests --------------------------------------------------------

// Hops the test session reaches its target through (set before the start).
struct Route {
  static inline std::mutex mutex;
  static inline std::map<std::string, ssh::JumpHostConnections> hops;
  // A ready stream to the target's SSH port (through the hops), instead of TCP.
  static inline std::map<std::string, std::unique_ptr<vaska::async::ByteStream>> streams;
  // The ZMODEM handler's time limits of a session (shorter than the real ones in tests).
  static inline std::map<std::string, marvolt::zmodem::ZmodemTimeouts> zmodem_timeouts;
  // Sessions whose next start waits before it connects, until the test lets it go.
  static inline std::set<std::string> held;
  // How many tasks of each identifier have ended (after their clean-up), and how many run.
  // "session-exit" comes before a task's end steps: a test that stops at that event leaves
  // its task running into the next test or into the end of the program, where these maps are
  // gone. The fixtures wait for their tasks (wait_tasks_ended), and the program's end for all.
  static inline std::map<std::string, int> ended;
  static inline std::map<std::string, int> running;
  static inline std::condition_variable changed;

  static bool is_held(const std::string& id) {
    std::lock_guard lock(mutex);
    return held.contains(id);
  }
  static void hold(const std::string& id, bool on) {
    std::lock_guard lock(mutex);
    if (on) held.insert(id);
    else held.erase(id);
  }
  static int ended_tasks(const std::string& id) {
    std::lock_guard lock(mutex);
    auto it = ended.find(id);
    return it == ended.end() ? 0 : it->second;
  }
  // Waits until no task of `id` runs (every task, with an empty `id`).
  static bool wait_tasks_ended(const std::string& id, std::chrono::milliseconds limit = 30s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] {
      if (!id.empty()) return !running.contains(id);
      return running.empty();
    });
  }
  // Marks a task running while it lives; its end counts once its clean-up is done.
  struct Task {
    explicit Task(std::string id_) : id(std::move(id_)) {
      std::lock_guard lock(mutex);
      ++running[id];
    }
    ~Task() {
      std::lock_guard lock(mutex);
      if (--running[id] == 0) running.erase(id);
      ++ended[id];
      changed.notify_all();
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    std::string id;
  };
};

// Marvolt ends with std::_Exit; a test program returns from main, which destroys
// the statics (Route's maps, the tunnel registry) while the runtime's threads still run. At
// the end no connection task of the tests may still run, and the runtime stops before the
// statics go, so that what a session's end spawned (its tunnels' stops) cannot run into them.
class ConnectionTasksEnded final : public ::testing::Environment {
 public:
  void TearDown() override {
    EXPECT_TRUE(Route::wait_tasks_ended({})) << "a test session's connection task still runs at the end";
    marvolt::runtime::stop();
  }
};
inline ::testing::Environment* const connection_tasks_ended =
    ::testing::AddGlobalTestEnvironment(new ConnectionTasksEnded);

// The test servers' keys are taken as they come; channels the server opens (forwarded
// connections, X11) go to the program's own handler of the session's connection.
class SessionChannelsHandler final : public AcceptingHandler {
 public:
  explicit SessionChannelsHandler(std::string session_id) : program_(ssh::new_client_handler(std::move(session_id), "127.0.0.1", 22)) {}
  asio::awaitable<vaska::AcceptResult> server_channel_open_forwarded_tcpip(vaska::Channel channel, std::string_view address,
                                                                           std::uint32_t port, std::string_view originator,
                                                                           std::uint32_t originator_port) override {
    co_return co_await program_->server_channel_open_forwarded_tcpip(std::move(channel), address, port, originator,
                                                                     originator_port);
  }
  asio::awaitable<vaska::AcceptResult> server_channel_open_x11(vaska::Channel channel, std::string_view originator,
                                                               std::uint32_t originator_port) override {
    co_return co_await program_->server_channel_open_x11(std::move(channel), originator, originator_port);
  }

 private:
  std::unique_ptr<vaska::Handler> program_;
};

inline asio::awaitable<std::expected<vaska::Handle, vaska::Error>> login(
    std::unique_ptr<vaska::async::ByteStream> s, std::string user, std::string password,
    std::unique_ptr<vaska::Handler> handler) {
  auto ex = co_await asio::this_coro::executor;
  auto h = co_await vaska::client_connect(ex, std::make_shared<vaska::Config>(), std::move(s), std::move(handler));
  if (!h) co_return h;
  auto ok = co_await h->authenticate_password(std::move(user), password);
  if (!ok) co_return std::unexpected(ok.error());
  if (!*ok) co_return std::unexpected(vaska::Error(vaska::ErrorKind::NoAuthMethod));
  co_return h;
}

inline asio::awaitable<std::unique_ptr<vaska::async::ByteStream>> tcp_to(std::uint16_t port) {
  auto ex = co_await asio::this_coro::executor;
  asio::ip::tcp::socket sock(ex);
  auto [ec] = co_await sock.async_connect({asio::ip::make_address("127.0.0.1"), port},
                                          asio::as_tuple(asio::use_awaitable));
  if (ec) co_return nullptr;
  sock.set_option(asio::ip::tcp::no_delay(true));
  co_return std::make_unique<vaska::async::TcpStream>(std::move(sock));
}

// A logged-in connection to the server on `port` (a jump host of the tests), or nothing.
inline asio::awaitable<std::shared_ptr<vaska::Handle>> login_to(std::uint16_t port, std::string password) {
  auto stream = co_await tcp_to(port);
  if (!stream) co_return nullptr;
  std::unique_ptr<vaska::Handler> handler = std::make_unique<AcceptingHandler>();
  auto h = co_await login(std::move(stream), user(), std::move(password), std::move(handler));
  if (!h) co_return nullptr;
  co_return std::make_shared<vaska::Handle>(std::move(*h));
}

// What the SSH connection's task does around the loop, reduced to what the tests need: a
// password login, the PTY and the shell (or the remote command), "ready", the session log,
// the loop, then the end steps in their order.
inline asio::awaitable<void> connect_and_run(ssh::SshSessionHandOff h);

// `task` is held by the frame: the task counts as ended once the frame is gone.
inline asio::awaitable<void> run_test_connection(ssh::SshSessionHandOff h,
                                                 [[maybe_unused]] std::shared_ptr<Route::Task> task) {
  const std::string id = h.request.id;
  asio::steady_timer t(co_await asio::this_coro::executor);
  while (Route::is_held(id)) {
    t.expires_after(10ms);
    co_await t.async_wait(asio::use_awaitable);
  }
  co_await connect_and_run(std::move(h));
}

// Counted running from the hand-off on (before the spawned task first runs), so that a
// wait right after the start cannot miss it.
inline asio::awaitable<void> test_connection_task(ssh::SshSessionHandOff h) {
  auto task = std::make_shared<Route::Task>(h.request.id);
  return run_test_connection(std::move(h), std::move(task));
}

inline asio::awaitable<void> connect_and_run(ssh::SshSessionHandOff h) {
  const std::string id = h.request.id;
  std::unique_ptr<vaska::async::ByteStream> stream;
  ssh::JumpHostConnections hops;
  marvolt::zmodem::ZmodemTimeouts zmodem_timeouts;
  {
    std::lock_guard lock(Route::mutex);
    if (auto it = Route::zmodem_timeouts.find(id); it != Route::zmodem_timeouts.end()) zmodem_timeouts = it->second;
    if (auto it = Route::streams.find(id); it != Route::streams.end()) {
      stream = std::move(it->second);
      Route::streams.erase(it);
    }
    if (auto it = Route::hops.find(id); it != Route::hops.end()) hops = it->second;
  }
  if (!stream) stream = co_await tcp_to(h.port);
  std::optional<vaska::Handle> handle;
  if (stream) {
    auto handler = std::make_unique<SessionChannelsHandler>(id);
    auto logged_in = co_await login(std::move(stream), h.username, h.request.password.value_or(""), std::move(handler));
    if (logged_in) handle.emplace(std::move(*logged_in));
  }
  if (!handle) {
    ssh::cleanup_session_if_current(id, h.generation);
    co_return;
  }
  auto channel = co_await handle->channel_open_session();
  if (!channel) {
    ssh::cleanup_session_if_current(id, h.generation);
    co_return;
  }
  (void)co_await channel->request_pty(true, "xterm-256color", h.request.cols, h.request.rows, 0, 0);
  if (h.request.remote_shell) (void)co_await channel->exec(true, *h.request.remote_shell);
  else (void)co_await channel->request_shell(true);
  ssh::mark_session_ready(id);
  auto logger = ssh::create_session_logger(ssh::log_mode_from_text(h.request.session_log_mode),
                                           h.request.session_log_dir,
                                           h.request.session_log_auto_filename.value_or(true), h.request.host,
                                           h.username);
  ssh::SessionLogger log = logger ? std::move(*logger) : ssh::SessionLogger();
  (void)ssh::write_log_line(log, fmt::format("SSH session started: {}@{}:{}", h.username, h.request.host, h.port));
  auto client = std::make_shared<ssh::ClientHandleLock>(std::move(*handle));
  auto shared = ssh::share_channel(std::move(*channel));
  marvolt::zmodem::ZmodemHandler zmodem({}, zmodem_timeouts);
  co_await ssh::run_shell_loop(h.request.local_cmd_post_connect, std::move(h.receiver), client, shared, id, zmodem,
                               log, h.requested_size, hops);
  (void)ssh::write_log_line(log, "SSH session ended");
  if (h.request.local_cmd_pre_disconnect) {
    if (auto ops = ssh::connection_ops(); ops->run_local_command) {
      std::string command = *h.request.local_cmd_pre_disconnect;
      std::string session_id = id;
      std::string kind = "pre-disconnect";
      co_await ops->run_local_command(std::move(command), std::move(session_id), std::move(kind));
    }
  }
  marvolt::session::finish_ssh_diagnostic(id, h.generation, "closed", "SSH session loop ended");
  ssh::cleanup_session_if_current(id, h.generation);
}

// The local commands of the tests: /bin/sh -c, waited for (they are short).
inline asio::awaitable<void> test_local_command(std::string command, std::string, std::string) {
  co_await asio::post(marvolt::runtime::blocking(), asio::use_awaitable);
  (void)std::system(command.c_str());
}

inline void use_test_connection() {
  start_runtime();
  ssh::provide_connection_ops({test_connection_task, test_local_command});
}

template <class T>
T run_on_runtime(asio::awaitable<T> op, std::chrono::seconds limit = 60s) {
  auto f = asio::co_spawn(marvolt::runtime::io(), std::move(op), asio::use_future);
  if (f.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "timed out";
    std::abort();
  }
  return f.get();
}

inline std::expected<void, std::string> start(session::SshStartParams p) {
  return run_on_runtime(ssh::start_ssh_session(std::move(p)));
}

// A session on `server` under `id`, logged in with the server's password.
inline session::SshStartParams params(const Server& server, std::string id) {
  session::SshStartParams p;
  p.id = std::move(id);
  p.host = "127.0.0.1";
  p.port = server.port();
  p.username = user();
  p.password = server.password();
  p.cols = 120;
  p.rows = 40;
  return p;
}

inline asio::awaitable<bool> send_command(session::SshSessionSender sender, session::SshSessionCommand command) {
  co_return co_await sender.send(std::move(command));
}
// Queues a request on the session's queue (waiting for room).
inline bool submit(const std::string& id, session::SshSessionCommand command) {
  auto sender = session::get_session_sender(id);
  if (!sender) return false;
  return run_on_runtime(send_command(std::move(*sender), std::move(command)));
}
inline bool type(const std::string& id, std::string text) { return submit(id, session::SshSessionCommand::Write{std::move(text)}); }

template <class T>
asio::awaitable<std::optional<T>> receive(vaska::async::OneshotReceiver<T> rx) {
  co_return co_await rx.wait();
}
// Sends a request that carries a reply and waits for the answer.
template <class T, class Make>
std::optional<T> ask(const std::string& id, Make make, std::chrono::seconds limit = 60s) {
  auto [tx, rx] = vaska::async::oneshot<T>();
  if (!submit(id, make(std::move(tx)))) return std::nullopt;
  return run_on_runtime(receive<T>(std::move(rx)), limit);
}

// Asks the session `source` for a clone.
inline std::optional<session::DoneOutcome> clone(const std::string& source, session::SshSessionCommand::Clone request) {
  return ask<session::DoneOutcome>(source, [&](session::Reply<session::DoneOutcome> r) -> session::SshSessionCommand {
    request.reply = std::move(r);
    return std::move(request);
  });
}

inline std::optional<session::ExecOutcome> exec(const std::string& id, std::string command,
                                                std::optional<std::uint64_t> timeout = std::nullopt,
                                                bool automatic = false) {
  return ask<session::ExecOutcome>(id, [&](session::Reply<session::ExecOutcome> r) -> session::SshSessionCommand {
    if (automatic) return session::SshSessionCommand::AutomaticExec{command, timeout.value_or(10), std::move(r)};
    if (timeout) return session::SshSessionCommand::ExecWithTimeout{command, *timeout, std::move(r)};
    return session::SshSessionCommand::Exec{command, std::move(r)};
  });
}

// Polls `done` (for state that raises no event) until it holds or `limit` passes.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  for (const auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(20ms))
    if (done()) return true;
  return done();
}

// Waits until the session's loop is running (its queue answers an exec).
inline bool wait_live(const std::string& id) {
  for (int i = 0; i < 200; ++i) {
    if (marvolt::session::session_exists(id) && !ssh::is_session_creating(id)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

inline std::vector<std::string> capture_messages(const std::string& id) {
  std::vector<std::string> out;
  const auto report = marvolt::session::ssh_diagnostic_report(id);
  if (!report) return out;
  for (const auto& e : report->events) out.push_back(e.level + " " + e.message);
  return out;
}

// A live shell on a fresh sshd, with a plain prompt.
struct Shell {
  explicit Shell(std::string id_, std::vector<std::string> options = {}, std::string encoding = "utf-8",
                 Server::Kind kind = Server::Kind::OpenSsh)
      : server(kind, std::move(options)), id(std::move(id_)) {
    use_test_connection();
    auto p = params(server, id);
    p.encoding = encoding;
    EXPECT_TRUE(start(p));
    EXPECT_TRUE(wait_live(id));
  }
  ~Shell() {
    (void)session::ssh_close(id);
    page.wait_event("session-exit", id, 10s);
    EXPECT_TRUE(Route::wait_tasks_ended(id)) << id << ": the connection task outlives the test";
  }
  // Runs a command line and waits for the text it prints.
  bool run(const std::string& line, const std::string& expect) {
    page.clear_output(id);
    type(id, line + "\r");
    return page.wait_output(id, expect);
  }
  Server server;  // started first, stopped last
  Page page;
  std::string id;
};

// socat answering every connection on 127.0.0.1:port with what it receives.
struct EchoServer {
  EchoServer() : port(free_port()) {
    pid = fork();
    if (pid == 0) {
      const std::string listen = fmt::format("TCP-LISTEN:{},bind=127.0.0.1,reuseaddr,fork", port);
      execlp("socat", "socat", listen.c_str(), "PIPE", static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 100 && run_shell(fmt::format("ss -ltn | grep -q '127.0.0.1:{} '", port)) != 0; ++i)
      std::this_thread::sleep_for(20ms);
  }
  ~EchoServer() {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  std::uint16_t port;
  pid_t pid = -1;
};


}  // namespace termtest
