#pragma once
// Shared pieces of the SSH connection tests: coroutines run on the program's runtime with a
// time limit, the events sent to the page recorded, the log lines of one target captured,
// and scripted TCP peers (proxies, servers) on loopback.

#include "runtime/events.hpp"
#include "runtime/logging.hpp"
#include "runtime/runtime.hpp"
#include "session/ssh/diagnostics.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace marvolt::session::ssh::testing {

using namespace std::chrono_literals;

// Runs the coroutine on the runtime's pool and waits at most `limit` for its value.
template <class T>
std::optional<T> run_async(boost::asio::awaitable<T> task, std::chrono::seconds limit = 60s) {
  runtime::start();
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  boost::asio::co_spawn(runtime::io(), std::move(task), [promise](std::exception_ptr e, T value) {
    if (e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& x) {
        ADD_FAILURE() << "coroutine threw: " << x.what();
      }
      return;
    }
    promise->set_value(std::move(value));
  });
  if (future.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "timed out after " << limit.count() << " s";
    return std::nullopt;
  }
  return future.get();
}

inline boost::asio::awaitable<bool> finished(boost::asio::awaitable<void> task) {
  co_await std::move(task);
  co_return true;
}
// The same for a task without a value: true once it has ended.
inline bool run_async(boost::asio::awaitable<void> task, std::chrono::seconds limit = 60s) {
  return run_async<bool>(finished(std::move(task)), limit).value_or(false);
}

// Opens the SSH diagnostic capture of `id`, so that its records can be read back.
inline void open_capture(const std::string& id) {
  SshDiagnosticStart start;
  start.id = id;
  start.host = "127.0.0.1";
  start_ssh_diagnostic(start);
}

struct RecordedEvent {
  std::string name;
  boost::json::value payload;
};

// Records every event sent to the page while it lives.
class EventRecorder {
 public:
  EventRecorder() : state_(std::make_shared<State>()) {
    // The sink keeps the state alive: a sink call in flight when the recorder goes (a session
    // task of an ended test still emitting) must not write into a recorder already gone.
    runtime::install_event_sink(
        runtime::PlainEventSink([state = state_](std::string_view name, const boost::json::value& p) {
          std::lock_guard lock(state->mutex);
          state->events.push_back({std::string(name), p});
        }));
  }
  ~EventRecorder() { runtime::install_event_sink(nullptr); }

  std::vector<RecordedEvent> all() const {
    std::lock_guard lock(state_->mutex);
    return state_->events;
  }
  // The messages of "ssh-progress" for the id, in order.
  std::vector<std::string> progress(const std::string& id, std::optional<std::string> step = std::nullopt) const {
    std::vector<std::string> out;
    for (const auto& e : all()) {
      if (e.name != "ssh-progress" || e.payload.at("id").as_string() != id) continue;
      if (step && e.payload.at("step").as_string() != *step) continue;
      out.emplace_back(e.payload.at("message").as_string());
    }
    return out;
  }
  // Waits until an event satisfies `pred` (true) or `limit` passes (false).
  bool wait_for(const std::function<bool(const RecordedEvent&)>& pred, std::chrono::milliseconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    do {
      for (const auto& e : all())
        if (pred(e)) return true;
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < until);
    return false;
  }
  std::vector<std::string> errors(const std::string& id) const {
    std::vector<std::string> out;
    for (const auto& e : all())
      if (e.name == "ssh-error" && e.payload.at("id").as_string() == id)
        out.emplace_back(e.payload.at("message").as_string());
    return out;
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<RecordedEvent> events;
  };
  std::shared_ptr<State> state_;
};

// The lines one log target writes while it lives, at every level.
class LogCapture {
 public:
  explicit LogCapture(std::string target) : logger_(logging::get(target)) {
    sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096);
    sink_->set_pattern("[%l] %v");
    old_level_ = logger_->level();
    logger_->sinks().push_back(sink_);
    logger_->set_level(spdlog::level::trace);
  }
  ~LogCapture() {
    auto& sinks = logger_->sinks();
    std::erase(sinks, sink_);
    logger_->set_level(old_level_);
  }
  std::vector<std::string> lines() const {
    auto out = sink_->last_formatted();
    for (auto& l : out)
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    return out;
  }
  bool has(std::string_view part) const {
    for (const auto& l : lines())
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  spdlog::level::level_enum old_level_;
};

// A listener on 127.0.0.1 whose connections a script serves, one thread per connection.
// `backlog` 0 with no accepting makes a port whose queue is full after one connection.
class ScriptedPeer {
 public:
  using Script = std::function<void(int fd)>;
  explicit ScriptedPeer(Script script, bool accept = true, int backlog = 16) : script_(std::move(script)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, backlog);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (accept) acceptor_ = std::thread([this] { serve(); });
  }
  ~ScriptedPeer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (acceptor_.joinable()) acceptor_.join();
    std::lock_guard lock(mutex_);
    for (int c : clients_) ::shutdown(c, SHUT_RDWR);
    for (auto& t : workers_) t.join();
    for (int c : clients_) ::close(c);
  }
  std::uint16_t port() const { return port_; }
  int accepted() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(clients_.size());
  }

  // Reads exactly n bytes (fewer when the peer ends).
  static std::string read_n(int fd, std::size_t n) {
    std::string out;
    char c[4096];
    while (out.size() < n) {
      const ssize_t r = ::read(fd, c, std::min(sizeof c, n - out.size()));
      if (r <= 0) break;
      out.append(c, static_cast<std::size_t>(r));
    }
    return out;
  }
  // Reads up to the blank line of an HTTP header.
  static std::string read_header(int fd) {
    std::string out;
    char c;
    while (!out.ends_with("\r\n\r\n") && ::read(fd, &c, 1) == 1) out += c;
    return out;
  }
  static void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t w = ::write(fd, bytes.data(), bytes.size());
      if (w <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(w));
    }
  }
  // Waits until the peer closes (or the test ends the listener).
  static void hold(int fd) {
    char c[256];
    while (::read(fd, c, sizeof c) > 0) {
    }
  }

 private:
  void serve() {
    for (;;) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::lock_guard lock(mutex_);
      clients_.push_back(c);
      workers_.emplace_back([this, c] { script_(c); });
    }
  }

  Script script_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<int> clients_;
  std::vector<std::thread> workers_;
};

// A port on which a connection attempt never completes: its accept queue (backlog 0) is
// already full with one connection nobody accepts.
class FullAcceptQueue {
 public:
  FullAcceptQueue() : peer_([](int) {}, false, 0) {
    filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(peer_.port());
    ::connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~FullAcceptQueue() { ::close(filler_); }
  std::uint16_t port() const { return peer_.port(); }

 private:
  ScriptedPeer peer_;
  int filler_ = -1;
};

}  // namespace marvolt::session::ssh::testing
