#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "ssh_protocol/async/select.hpp"

#include <boost/asio/this_coro.hpp>

#include <array>
#include <vector>

namespace vaska::async {

namespace {
struct DeadlineWake {
  Notify notify;
  void operator()(error_code ec) const {
    if (!ec) notify.notify();
  }
};
}  // namespace

Select::Select() : rng_(std::random_device{}()) {}

asio::awaitable<std::optional<std::size_t>> Select::wait(std::span<Source* const> sources) {
  // The scan starts at a source chosen uniformly among the present ones, so an absent
  // source does not hand its share to its neighbour.
  std::array<std::size_t, 16> present_buf{};
  std::vector<std::size_t> present_vec;
  std::span<std::size_t> present;
  std::size_t count = 0;
  if (sources.size() <= present_buf.size()) {
    for (std::size_t i = 0; i < sources.size(); ++i)
      if (sources[i]) present_buf[count++] = i;
    present = std::span<std::size_t>(present_buf.data(), count);
  } else {
    for (std::size_t i = 0; i < sources.size(); ++i)
      if (sources[i]) present_vec.push_back(i);
    present = present_vec;
    count = present_vec.size();
  }
  if (count == 0) co_return std::nullopt;
  for (;;) {
    const std::size_t start = rng_() % count;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t k = present[(start + i) % count];
      if (sources[k]->ready()) co_return k;
    }
    std::optional<std::chrono::steady_clock::time_point> earliest;
    for (auto* s : sources) {
      if (!s) continue;
      s->subscribe(notify_);
      if (auto d = s->deadline(); d && (!earliest || *d < *earliest)) earliest = d;
    }
    // The timer outlives the wait: a loop that waits again for the same deadline (a
    // keepalive's, while packets stream) leaves it armed instead of setting and clearing the
    // kernel's timer on every pass. A deadline still ahead has not fired (a passed one makes
    // its source ready above), so the armed wait is still pending when the time matches; a
    // time already passed is armed again, as a source may turn ready only when woken.
    if (earliest && (*earliest != armed_ || *earliest <= std::chrono::steady_clock::now())) {
      if (!timer_) timer_.emplace(co_await asio::this_coro::executor);
      // Moving the deadline ends the previous wait (its handler sees operation_aborted).
      timer_->expires_at(*earliest);
      DeadlineWake wake;
      wake.notify = notify_;
      timer_->async_wait(std::move(wake));
      armed_ = *earliest;
    }
    // The one suspension point: the deadline only wakes the Notify the sources wake. The
    // executor may run on several threads, so nothing started here may refer to this frame
    // once the wait resumes; the timer's handler holds nothing but its own copy of the
    // Notify, and a wake-up it leaves behind (a deadline armed by an earlier wait) only
    // makes a later round look again.
    const bool woken = co_await notify_.wait();
    if (!woken) co_return std::nullopt;  // cancelled from outside
  }
}

}  // namespace vaska::async
