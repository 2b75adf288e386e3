#pragma once
// Test support: runs session starts and records the terminal events a page would receive ("session-data" and
// "session-exit") per session and waits for them. While holding, the recorded output counts as not consumed yet
// (a terminal that stopped taking it), until the holding ends.

#include "runtime/events.hpp"
#include "runtime/runtime.hpp"
#include "session/operations.hpp"

#include <boost/asio/co_spawn.hpp>
#include <gtest/gtest.h>

#include <boost/json/value.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <vector>

namespace marvolt::session::testing_support {

using namespace std::chrono_literals;

class TerminalEvents {
 public:
  TerminalEvents() {
    runtime::install_event_sink([this](const runtime::OutgoingEvent& e) {
      const std::string_view event = e.event;
      const boost::json::value& payload = e.payload;
      if (event != "session-data" && event != "session-exit") return;
      const auto& o = payload.as_object();
      const std::string id(o.at("id").as_string());
      std::lock_guard lock(mutex_);
      if (holding_ && e.is_stream()) held_.push_back(e.hold(o.at("data").as_string().size()));
      if (event == "session-data") {
        chunks_.push_back({id, std::string(o.at("data").as_string())});
      } else {
        exits_.push_back({id, static_cast<std::int32_t>(o.at("status").to_number<std::int64_t>())});
      }
      cv_.notify_all();
    });
  }
  ~TerminalEvents() { runtime::install_event_sink(nullptr); }

  // From now on output counts as not consumed until `hold(false)`.
  void hold(bool on) {
    std::vector<runtime::DeliveryHold> released;
    {
      std::lock_guard lock(mutex_);
      holding_ = on;
      if (!on) released.swap(held_);
    }
  }
  std::size_t output_size(const std::string& id) {
    std::lock_guard lock(mutex_);
    return output_locked(id).size();
  }
  TerminalEvents(const TerminalEvents&) = delete;
  TerminalEvents& operator=(const TerminalEvents&) = delete;

  struct Chunk {
    std::string id;
    std::string data;
  };
  struct Exit {
    std::string id;
    std::int32_t status;
  };

  std::string output(const std::string& id) {
    std::lock_guard lock(mutex_);
    return output_locked(id);
  }
  std::vector<Chunk> chunks(const std::string& id) {
    std::lock_guard lock(mutex_);
    std::vector<Chunk> out;
    for (const auto& c : chunks_) {
      if (c.id == id) out.push_back(c);
    }
    return out;
  }
  std::vector<std::int32_t> exits(const std::string& id) {
    std::lock_guard lock(mutex_);
    std::vector<std::int32_t> out;
    for (const auto& e : exits_) {
      if (e.id == id) out.push_back(e.status);
    }
    return out;
  }
  // Waits until the output of `id` after `from` bytes holds `text`; returns its position.
  std::optional<std::size_t> wait_output(const std::string& id, std::string_view text, std::size_t from = 0,
                                         std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    std::optional<std::size_t> at;
    cv_.wait_for(lock, limit, [&] {
      const auto all = output_locked(id);
      if (from > all.size()) return false;
      const auto pos = all.find(text, from);
      if (pos == std::string::npos) return false;
      at = pos;
      return true;
    });
    return at;
  }
  bool wait_exits(const std::string& id, std::size_t count, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] {
      std::size_t n = 0;
      for (const auto& e : exits_) n += e.id == id ? 1 : 0;
      return n >= count;
    });
  }

 private:
  std::string output_locked(const std::string& id) const {
    std::string all;
    for (const auto& c : chunks_) {
      if (c.id == id) all += c.data;
    }
    return all;
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  bool holding_ = false;
  std::vector<runtime::DeliveryHold> held_;
  std::vector<Chunk> chunks_;
  std::vector<Exit> exits_;
};

// Runs a session start on the runtime, as the session commands do, and waits for it.
inline std::expected<void, std::string> run_start(Task<void> start) {
  runtime::start();
  std::promise<std::expected<void, std::string>> done;
  auto result = done.get_future();
  boost::asio::co_spawn(runtime::io(), std::move(start), [&done](std::exception_ptr e, std::expected<void, std::string> r) {
    if (e) r = std::unexpected("the start threw");
    done.set_value(std::move(r));
  });
  EXPECT_EQ(result.wait_for(30s), std::future_status::ready);
  return result.get();
}

// Polls `done` every 10 ms until it holds or `limit` passes.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

}  // namespace marvolt::session::testing_support
