#pragma once
// Test support for the tunnels: a stand-in for a live SSH session whose "channels" are
// plain TCP connections made from this machine to the target, child processes (real
// servers and clients), and recorders of the events and log lines the tunnels produce.

#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "runtime/events.hpp"
#include "runtime/logging.hpp"
#include "runtime/runtime.hpp"
#include "session/ssh/tunnel/io.hpp"
#include "session/ssh/tunnel/limits.hpp"
#include "session/ssh/tunnel/session_link.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace marvolt::session::ssh::tunnel::testing_support {

namespace fs = std::filesystem;
namespace ip = boost::asio::ip;
using namespace std::chrono_literals;

// Runs a coroutine on the shared runtime and waits for it.
template <class T>
T run_sync(asio::awaitable<T> task, std::chrono::seconds limit = 30s) {
  runtime::start();
  std::promise<T> p;
  auto f = p.get_future();
  asio::co_spawn(runtime::io(), std::move(task), [&p](std::exception_ptr e, T v) {
    if (e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& x) {
        ADD_FAILURE() << "task threw: " << x.what();
      }
      p.set_value(T{});
      return;
    }
    p.set_value(std::move(v));
  });
  if (f.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "task did not finish";
    std::abort();
  }
  return f.get();
}

inline void run_sync(asio::awaitable<void> task, std::chrono::seconds limit = 30s) {
  run_sync([](asio::awaitable<void> t) -> asio::awaitable<bool> {
    co_await std::move(t);
    co_return true;
  }(std::move(task)), limit);
}

inline std::uint16_t free_port(const char* address = "127.0.0.1") {
  asio::io_context io;
  ip::tcp::acceptor a(io, {ip::make_address(address), 0});
  return a.local_endpoint().port();
}

// A port nothing listens on at any address of either family (the kernel's pick for a
// dual-stack wildcard), for a test that then reads every listener of the port.
inline std::uint16_t free_port_everywhere() {
  asio::io_context io;
  ip::tcp::acceptor a(io);
  a.open(ip::tcp::v6());
  a.set_option(ip::v6_only(false));
  a.bind({ip::address_v6::any(), 0});
  return a.local_endpoint().port();
}

// True once something accepts connections on address:port.
inline bool wait_listening(std::uint16_t port, const char* address = "127.0.0.1", std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    asio::io_context io;
    ip::tcp::socket s(io);
    boost::system::error_code ec;
    s.connect({ip::make_address(address), port}, ec);
    if (!ec) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Output (stdout and stderr joined) and exit status of a shell command.
struct CommandResult {
  int status = -1;
  std::string output;
};
inline CommandResult run_command(const std::string& command) {
  CommandResult r;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) r.output.append(buf, n);
  const int rc = ::pclose(p);
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return r;
}

inline bool have_program(const std::string& name) { return run_command("command -v " + name).status == 0; }

// A child process, killed and reaped when released. Its output goes to `log`.
class Child {
 public:
  Child(std::vector<std::string> args, const fs::path& log) {
    std::vector<char*> argv;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (::posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int st = 0;
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, &st, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(10ms);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &st, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool ok() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "tunnel-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

inline std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// ---- a session whose channels are direct TCP connections ----

// A "channel" that is a TCP connection made here; close_channel() is counted.
class TcpChannelStream final : public TunnelChannelStream {
 public:
  TcpChannelStream(ip::tcp::socket socket, std::shared_ptr<std::atomic<int>> closes)
      : tcp_(std::move(socket)), closes_(std::move(closes)) {}
  asio::awaitable<std::expected<std::size_t, error_code>> read_some(std::span<std::uint8_t> dst) override {
    auto r = co_await tcp_.read_some(dst);
    co_return r;
  }
  asio::awaitable<std::expected<std::size_t, error_code>> write_some(std::span<const std::uint8_t> src) override {
    auto r = co_await tcp_.write_some(src);
    co_return r;
  }
  asio::awaitable<std::expected<void, error_code>> shutdown() override {
    auto r = co_await tcp_.shutdown();
    co_return r;
  }
  void close() override { tcp_.close(); }
  asio::awaitable<void> close_channel() override {
    if (closed_) co_return;
    closed_ = true;
    closes_->fetch_add(1);
    tcp_.close();
  }

 private:
  async::TcpStream tcp_;
  std::shared_ptr<std::atomic<int>> closes_;
  bool closed_ = false;
};

struct OpenRecord {
  std::string host;
  std::uint16_t port;
  std::string originator_address;
  std::uint64_t timeout_secs;
  std::thread::id thread;  // the thread the client's handler asked from
};

class LoopbackSession final : public TunnelSession {
 public:
  // What the next requests meet.
  std::set<std::string> refused_hosts;  // answered "打开隧道通道失败: Failed to open channel (ConnectFailed)"
  bool silent = false;                  // opens are never answered (the reply is kept)
  bool queue_closed = false;            // every send fails
  bool drop_replies = false;            // opens are taken and their replies dropped unanswered
  std::optional<std::uint16_t> grant_port = 0;  // remote forwards: the port granted, or refused
  std::chrono::milliseconds grant_delay{0};

  std::shared_ptr<std::atomic<int>> channel_closes = std::make_shared<std::atomic<int>>(0);

  asio::awaitable<bool> send(OpenDirectTcpip request) override {
    if (queue_closed) co_return false;
    if (drop_replies) co_return true;
    {
      std::lock_guard l(mutex_);
      opens_.push_back(
          {request.host, request.port, request.originator_address, request.timeout_secs, std::this_thread::get_id()});
      if (silent) {
        held_opens_.push_back(std::move(request.reply));
        co_return true;
      }
    }
    const bool refused = refused_hosts.count(request.host) > 0;
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(ex, open(std::move(request.host), request.port, request.timeout_secs, std::move(request.reply), channel_closes,
                            refused),
                   asio::detached);
    co_return true;
  }
  asio::awaitable<bool> send(RemoteForward request) override {
    if (queue_closed) co_return false;
    {
      std::lock_guard l(mutex_);
      events_.push_back("tcpip-forward " + request.address + ":" + std::to_string(request.port));
    }
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(ex, grant(std::move(request.reply), grant_port, grant_delay), asio::detached);
    co_return true;
  }
  asio::awaitable<bool> send(CancelRemoteForward request) override {
    if (queue_closed) co_return false;
    {
      std::lock_guard l(mutex_);
      events_.push_back("cancel-tcpip-forward " + request.address + ":" + std::to_string(request.port));
    }
    request.reply.send(CancelRemoteForwardReply{});
    co_return true;
  }
  void register_remote_forward(const std::string& a, std::uint16_t p, const std::string& lh, std::uint16_t lp) override {
    std::lock_guard l(mutex_);
    events_.push_back("register " + a + ":" + std::to_string(p) + " -> " + lh + ":" + std::to_string(lp));
  }
  void unregister_remote_forward(const std::string& a, std::uint16_t p) override {
    std::lock_guard l(mutex_);
    events_.push_back("unregister " + a + ":" + std::to_string(p));
  }

  std::vector<OpenRecord> opens() const {
    std::lock_guard l(mutex_);
    return opens_;
  }
  std::vector<std::string> events() const {
    std::lock_guard l(mutex_);
    return events_;
  }
  void drop_held() {
    std::lock_guard l(mutex_);
    held_opens_.clear();
  }

 private:
  static asio::awaitable<void> open(std::string host, std::uint16_t port, std::uint64_t secs,
                                    async::OneshotSender<ChannelOpenReply> reply,
                                    std::shared_ptr<std::atomic<int>> closes, bool refused) {
    if (refused) {
      reply.send(std::unexpected(std::string("打开隧道通道失败: Failed to open channel (ConnectFailed)")));
      co_return;
    }
    auto s = co_await connect_tcp(host, port, std::chrono::seconds(secs));
    if (!s) {
      reply.send(std::unexpected("打开隧道通道失败: " + io_error_text(s.error())));
      co_return;
    }
    reply.send(std::unique_ptr<TunnelChannelStream>(std::make_unique<TcpChannelStream>(std::move(*s), closes)));
  }
  static asio::awaitable<void> grant(async::OneshotSender<RemoteForwardReply> reply, std::optional<std::uint16_t> port,
                                     std::chrono::milliseconds delay) {
    if (delay.count() > 0) co_await sleep_for(delay);
    if (port) reply.send(*port);
    else reply.send(std::unexpected(std::string("请求远程端口转发失败: The request was rejected by the other party")));
  }

  mutable std::mutex mutex_;
  std::vector<OpenRecord> opens_;
  std::vector<std::string> events_;
  std::vector<async::OneshotSender<ChannelOpenReply>> held_opens_;
};

// Sessions by identifier, as the session layer would answer.
class Sessions {
 public:
  Sessions() {
    install_session_lookup([this](std::string_view id) -> std::optional<LiveSession> {
      std::lock_guard l(mutex_);
      const auto it = live_.find(std::string(id));
      if (it == live_.end()) return std::nullopt;
      return it->second;
    });
  }
  ~Sessions() { install_session_lookup(nullptr); }
  std::shared_ptr<LoopbackSession> add(const std::string& id, std::uint64_t generation = 1,
                                       asio::any_io_executor executor = {}) {
    auto s = std::make_shared<LoopbackSession>();
    std::lock_guard l(mutex_);
    live_[id] = LiveSession{s, generation, std::move(executor)};
    return s;
  }
  void remove(const std::string& id) {
    std::lock_guard l(mutex_);
    live_.erase(id);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, LiveSession> live_;
};

// ---- what the page would see, and the log ----

struct RecordedEvent {
  std::string name;
  std::string payload;
};

class EventRecorder {
 public:
  EventRecorder() : state_(std::make_shared<State>()) {
    // The sink keeps the state alive: a task of an ended test may still emit.
    runtime::install_event_sink([state = state_](std::string_view name, const boost::json::value& payload) {
      std::lock_guard l(state->mutex);
      state->events.push_back({std::string(name), boost::json::serialize(payload)});
      state->cv.notify_all();
    });
  }
  ~EventRecorder() { runtime::install_event_sink(nullptr); }
  // Waits for an event of that name whose payload contains `text` (for the `times`-th such
  // event when a tunnel of one id starts or stops again).
  bool wait_for(const std::string& name, const std::string& text, std::chrono::milliseconds limit = 10s,
                std::size_t times = 1) {
    std::unique_lock l(state_->mutex);
    return state_->cv.wait_for(l, limit, [&] {
      std::size_t seen = 0;
      for (const auto& e : state_->events)
        if (e.name == name && e.payload.find(text) != std::string::npos && ++seen == times) return true;
      return false;
    });
  }
  std::vector<RecordedEvent> events() {
    std::lock_guard l(state_->mutex);
    return state_->events;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<RecordedEvent> events;
  };
  std::shared_ptr<State> state_;
};

// Stops every tunnel still registered and waits for their tasks to report the end.
inline void stop_all_tunnels(EventRecorder& events);

// The lines written to one log target while it lives (at every level).
class LogCapture {
 public:
  explicit LogCapture(std::string_view target) : logger_(logging::get(target)) {
    sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096);
    sink_->set_pattern("%l %v");
    previous_ = logger_->level();
    logger_->set_level(spdlog::level::debug);
    logger_->sinks().push_back(sink_);
  }
  ~LogCapture() {
    auto& s = logger_->sinks();
    s.erase(std::remove(s.begin(), s.end(), sink_), s.end());
    logger_->set_level(previous_);
  }
  std::string text() const {
    std::string out;
    for (const auto& line : sink_->last_formatted()) out += line;
    return out;
  }
  bool wait_for(const std::string& needle, std::chrono::milliseconds limit = 10s) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (text().find(needle) != std::string::npos) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  spdlog::level::level_enum previous_;
};

}  // namespace marvolt::session::ssh::tunnel::testing_support

#include "session/ssh/tunnel/tunnel.hpp"

namespace marvolt::session::ssh::tunnel::testing_support {

inline void stop_all_tunnels(EventRecorder& events) {
  for (const auto& info : tunnel_list_all()) {
    (void)run_sync(tunnel_stop(info.id));
    events.wait_for("tunnel-stopped", "\"" + info.id + "\"", 2s);
  }
}

// Tunnel tests on the stand-in session "s1", with the default limits and the tunnel log
// and events recorded; tunnels left running are stopped at the end.
class TunnelFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::start();
    tunnel_limits() = TunnelLimits{};
  }
  void TearDown() override {
    stop_all_tunnels(events);
    tunnel_limits() = TunnelLimits{};
  }

  LogCapture log{"marvolt_lib::session::ssh::tunnel"};
  EventRecorder events;
  Sessions sessions;
  std::shared_ptr<LoopbackSession> session = sessions.add("s1");
};

}  // namespace marvolt::session::ssh::tunnel::testing_support
