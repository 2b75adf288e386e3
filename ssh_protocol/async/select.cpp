#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "ssh_protocol/async/select.hpp"

#include <boost/asio/steady_timer.hpp>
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
  std::optional<asio::steady_timer> timer;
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
    if (earliest) {
      if (!timer) {
        auto ex = co_await asio::this_coro::executor;
        timer.emplace(ex);
      }
      // Moving the deadline ends the previous round's wait (its handler sees operation_aborted).
      timer->expires_at(*earliest);
      DeadlineWake wake;
      wake.notify = notify_;
      timer->async_wait(std::move(wake));
    }
    // The one suspension point: the deadline only wakes the Notify the sources wake. The
    // executor may run on several threads, so nothing started here may refer to this frame
    // once the wait resumes; the timer's handler holds nothing but its own copy of the
    // Notify, and a wake-up it leaves behind only makes a later round look again.
    const bool woken = co_await notify_.wait();
    if (!woken) co_return std::nullopt;  // cancelled from outside
  }
}

}  // namespace vaska::async
