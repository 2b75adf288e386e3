#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "ssh_protocol/async/select.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <array>
#include <vector>

namespace vaska::async {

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
    if (!earliest) {
      if (auto woken = co_await notify_.wait(); !woken) co_return std::nullopt;
      continue;
    }
    auto ex = co_await asio::this_coro::executor;
    if (!timer) timer.emplace(ex);
    timer->expires_at(*earliest);
    // The wake-up runs on the waiting coroutine's executor: unbound, it would complete on
    // Asio's system executor and start that executor's own thread pool.
    auto [order, ec_notify, ec_timer] =
        co_await asio::experimental::make_parallel_group(notify_.async_wait(asio::bind_executor(ex, asio::deferred)),
                                                         timer->async_wait(asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    // Cancelled from outside: both come back aborted.
    if (ec_notify == asio::error::operation_aborted && ec_timer == asio::error::operation_aborted)
      co_return std::nullopt;
    (void)order;
  }
}

}  // namespace vaska::async
