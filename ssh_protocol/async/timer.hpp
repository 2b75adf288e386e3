#pragma once
// A one-shot timer whose deadline can be moved while it is armed. As a Select source it is
// ready once its deadline has passed; `wait()` sleeps until then (re-checking when the
// deadline moves later meanwhile).

#include "ssh_protocol/async/notify.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <optional>

namespace vaska::async {

using Clock = std::chrono::steady_clock;

class Timer final : public Source {
 public:
  Timer() = default;
  explicit Timer(Clock::time_point deadline) : deadline_(deadline) {}
  static Timer after(Clock::duration d) { return Timer(Clock::now() + d); }

  void reset(Clock::time_point deadline) { deadline_ = deadline; }
  void reset_after(Clock::duration d) { deadline_ = Clock::now() + d; }
  void disarm() { deadline_.reset(); }
  bool armed() const { return deadline_.has_value(); }

  bool ready() const override { return deadline_ && Clock::now() >= *deadline_; }
  void subscribe(const Notify&) override {}
  std::optional<Clock::time_point> deadline() const override { return deadline_; }

  // Returns true once the deadline has passed; an unarmed timer waits until it is armed
  // and due, or until the wait is cancelled (false).
  asio::awaitable<bool> wait();

 private:
  std::optional<Clock::time_point> deadline_;
};

}  // namespace vaska::async
