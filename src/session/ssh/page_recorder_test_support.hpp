#pragma once
// Unit tests' stand-in for the page: every event as "<name> <payload as JSON>", in order.

#include "runtime/events.hpp"

#include <boost/json/serialize.hpp>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace marvolt::session::ssh::testing {

class PageRecorder {
 public:
  PageRecorder() {
    runtime::install_event_sink([this](std::string_view name, const boost::json::value& payload) {
      std::lock_guard lock(mutex_);
      events_.push_back(std::string(name) + " " + boost::json::serialize(payload));
    });
  }
  ~PageRecorder() { runtime::install_event_sink(nullptr); }
  PageRecorder(const PageRecorder&) = delete;
  PageRecorder& operator=(const PageRecorder&) = delete;
  // What arrived since the last call.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

}  // namespace marvolt::session::ssh::testing
