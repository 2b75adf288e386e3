#pragma once
// Shared by the session command tests: async calls through the table as the page makes them,
// a session loop played by the test on a real request queue, and fake features behind the
// session operations that record what reaches them.

#include "commands/session_commands.hpp"
#include "commands/store_test_support.hpp"
#include "runtime/runtime.hpp"
#include "session/operations.hpp"
#include "session/session_kinds.hpp"
#include "session/ssh/session_registry.hpp"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace marvolt::commands::testing {

using namespace std::chrono_literals;

// Starts one command, synchronous or asynchronous; the answer arrives in the future.
inline std::future<Answer> start_call(const dispatch::CommandTable& table, std::string command,
                                      std::string_view args_json) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  dispatch::InvokeMessage m;
  m.command = std::move(command);
  m.payload = boost::json::parse(args_json);
  m.responder = std::make_shared<dispatch::Responder>([promise](bool ok, std::string text) {
    promise->set_value(Answer{ok, std::move(text)});
  });
  if (!table.invoke(std::move(m))) promise->set_value(Answer{false, "not in the table"});
  return future;
}

// The answer, or a failure when none came within `limit`.
inline Answer answer_of(std::future<Answer>& future, std::chrono::milliseconds limit = 30s) {
  if (future.wait_for(limit) != std::future_status::ready) return Answer{false, "no answer in time"};
  return future.get();
}

inline Answer call_async(const dispatch::CommandTable& table, std::string command, std::string_view args_json) {
  auto future = start_call(table, std::move(command), args_json);
  return answer_of(future);
}

inline bool answered_within(std::future<Answer>& future, std::chrono::milliseconds wait) {
  return future.wait_for(wait) == std::future_status::ready;
}

// An SSH session whose loop is the test: an entry in SESSIONS with a real queue, and the
// identifier recorded as SSH. Taken out again when the object goes.
class ScriptedSession {
 public:
  explicit ScriptedSession(std::string id) : id_(std::move(id)), cell_(session::make_size_cell()) {
    auto [tx, rx] = session::make_session_queue();
    rx_.emplace(std::move(rx));
    generation_ = session::next_session_generation();
    session::insert_session(id_, session::SshSessionEntry{std::move(tx), generation_, cell_});
    session::register_session_kind(id_, session::SessionKind::Ssh);
  }
  ~ScriptedSession() {
    session::remove_session_if_current(id_, generation_);
    session::remove_session_kind(id_);
  }
  ScriptedSession(const ScriptedSession&) = delete;
  ScriptedSession& operator=(const ScriptedSession&) = delete;

  const std::string& id() const { return id_; }
  const session::SizeCell& size_cell() const { return cell_; }

  // The next request the queue holds, waiting for one at most `within`.
  std::optional<session::SshSessionCommand> take(std::chrono::milliseconds within = 5s) {
    const auto until = std::chrono::steady_clock::now() + within;
    for (;;) {
      if (auto c = rx_->try_recv()) return c;
      if (std::chrono::steady_clock::now() >= until) return std::nullopt;
      std::this_thread::sleep_for(1ms);
    }
  }
  // The next request as the alternative `T`; a test failure when it is something else.
  template <class T>
  T take_as(std::chrono::milliseconds within = 5s) {
    auto c = take(within);
    if (!c) {
      ADD_FAILURE() << "no request arrived";
      return T{};
    }
    if (auto* r = std::get_if<T>(&c->request)) return std::move(*r);
    ADD_FAILURE() << "a request of another kind: index " << c->request.index();
    return T{};
  }
  std::size_t queued() const { return rx_ ? rx_->size() : 0; }
  // Waits until `n` requests are queued.
  bool wait_queued(std::size_t n, std::chrono::milliseconds within = 5s) const {
    const auto until = std::chrono::steady_clock::now() + within;
    while (queued() < n) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  // The loop ends: its receiving end goes, with every request still queued.
  void end() { rx_.reset(); }

 private:
  std::string id_;
  session::SizeCell cell_;
  std::uint64_t generation_ = 0;
  std::optional<session::SshSessionReceiver> rx_;
};

// What the fake features were asked, one line per call, and what they answer.
struct FakeFeatures {
  std::mutex mutex;
  std::vector<std::string> calls;
  std::vector<session::SshStartParams> ssh_starts;
  std::vector<session::TelnetStartParams> telnet_starts;
  std::vector<session::PtyStartParams> pty_starts;
  std::vector<session::SshTestParams> tests;
  std::optional<std::string> failure;  // answered by every operation when set
  models::OkLogsResult test_result;

  static FakeFeatures& get() {
    static FakeFeatures* f = new FakeFeatures();
    return *f;
  }
  void note(std::string line) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(line));
  }
  std::vector<std::string> take_calls() {
    std::lock_guard lock(mutex);
    return std::exchange(calls, {});
  }
  std::expected<void, std::string> outcome() {
    std::lock_guard lock(mutex);
    if (failure) return std::unexpected(*failure);
    return {};
  }
  void reset() {
    std::lock_guard lock(mutex);
    calls.clear();
    ssh_starts.clear();
    telnet_starts.clear();
    pty_starts.clear();
    tests.clear();
    failure.reset();
    test_result = {};
  }
};

inline std::string bytes_text(const session::Bytes& b) { return std::string(b.begin(), b.end()); }

// A start that records its record in `List` and answers the set outcome.
template <class Params, std::vector<Params> FakeFeatures::*List>
session::Task<void> fake_start(Params p) {
  auto& f = FakeFeatures::get();
  {
    std::lock_guard lock(f.mutex);
    (f.*List).push_back(std::move(p));
  }
  co_return f.outcome();
}
inline constexpr auto fake_ssh_start = fake_start<session::SshStartParams, &FakeFeatures::ssh_starts>;
inline constexpr auto fake_telnet_start = fake_start<session::TelnetStartParams, &FakeFeatures::telnet_starts>;
inline constexpr auto fake_pty_start = fake_start<session::PtyStartParams, &FakeFeatures::pty_starts>;
inline session::Task<models::OkLogsResult> fake_test(session::SshTestParams p) {
  auto& f = FakeFeatures::get();
  models::OkLogsResult result;
  {
    std::lock_guard lock(f.mutex);
    f.tests.push_back(std::move(p));
    if (f.failure) co_return std::unexpected(*f.failure);
    result = f.test_result;
  }
  co_return result;
}

// Puts the fake features behind every session operation; the real ones come back afterwards.
class FakeFeatureScope {
 public:
  FakeFeatureScope() : saved_(*session::session_operations()) {
    auto& f = FakeFeatures::get();
    f.reset();
    session::provide(session::SshSessionStart{.start_ssh_session = fake_ssh_start});
    session::provide(session::SshConnectionTest{.test_ssh_connection = fake_test});
    session::provide(session::LocalTerminalOps{
        .create_pty_session = fake_pty_start,
        .write_pty_session =
            [](const std::string& id, session::Bytes b) {
              FakeFeatures::get().note("pty write " + id + " " + bytes_text(b));
              return FakeFeatures::get().outcome();
            },
        .resize_pty_session =
            [](const std::string& id, std::uint16_t cols, std::uint16_t rows) {
              FakeFeatures::get().note("pty resize " + id + " " + std::to_string(cols) + "x" + std::to_string(rows));
              return FakeFeatures::get().outcome();
            },
        .kill_pty_session =
            [](const std::string& id) {
              FakeFeatures::get().note("pty kill " + id);
              return FakeFeatures::get().outcome();
            },
    });
    session::provide(session::TelnetOps{
        .start_telnet_session = fake_telnet_start,
        .write_telnet_text =
            [](const std::string& id, std::string text) {
              FakeFeatures::get().note("telnet text " + id + " " + text);
              return FakeFeatures::get().outcome();
            },
        .write_telnet_binary =
            [](const std::string& id, session::Bytes b) {
              FakeFeatures::get().note("telnet binary " + id + " " + bytes_text(b));
              return FakeFeatures::get().outcome();
            },
        .resize_telnet_session =
            [](const std::string& id, std::uint16_t cols, std::uint16_t rows) {
              FakeFeatures::get().note("telnet resize " + id + " " + std::to_string(cols) + "x" + std::to_string(rows));
              return FakeFeatures::get().outcome();
            },
        .close_telnet_session =
            [](const std::string& id) {
              FakeFeatures::get().note("telnet close " + id);
              return FakeFeatures::get().outcome();
            },
    });
    session::provide(session::SerialOps{
        .serial_close =
            [](const std::string& id) {
              FakeFeatures::get().note("serial close " + id);
              return FakeFeatures::get().outcome();
            },
        .serial_write =
            [](const std::string& id, std::string_view text) {
              FakeFeatures::get().note("serial text " + id + " " + std::string(text));
              return FakeFeatures::get().outcome();
            },
        .serial_write_binary =
            [](const std::string& id, std::string_view base64) {
              FakeFeatures::get().note("serial base64 " + id + " " + std::string(base64));
              return FakeFeatures::get().outcome();
            },
    });
    session::provide(session::TunnelOps{
        .stop_session_tunnels = [](std::string id) { FakeFeatures::get().note("tunnels stop " + id); }});
  }
  ~FakeFeatureScope() { restore(saved_); }

  // Every feature as it was before (also to take them all away: a default SessionOperations).
  static void restore(const session::SessionOperations& ops) {
    session::provide(ops.ssh);
    session::provide(ops.ssh_test);
    session::provide(ops.local);
    session::provide(ops.telnet);
    session::provide(ops.serial);
    session::provide(ops.tunnels);
  }

 private:
  session::SessionOperations saved_;
};

// The runtime running and a table holding the session rows.
class SessionCommandTest : public ::testing::Test {
 protected:
  SessionCommandTest() {
    runtime::start();
    register_session_commands(table);
  }
  dispatch::CommandTable table;
};

}  // namespace marvolt::commands::testing
