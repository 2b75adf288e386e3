/*
 * Waits for a Source to become ready, bounded by a deadline, by letting source and timer wake one
 * shared Notify. As the wake-up doesn't say who sent it, the source is asked again afterwards. The
 * free function pays for a timer per call; Alarm keeps one armed across calls, its state shared
 * with the timer handler under a mutex.
 */
#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "ssh_protocol/async/deadline.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

namespace vaska::async {

asio::awaitable<Woken> ready_or_deadline(Source& source, std::chrono::steady_clock::time_point deadline) {
  if (source.ready()) co_return Woken::Ready;
  Notify wake;
  source.subscribe(wake);
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  timer.async_wait([wake](const error_code& ec) {
    if (!ec) wake.notify();
  });
  const bool woken = co_await wake.wait();
  timer.cancel();
  if (!woken) co_return Woken::Cancelled;
  // Readiness wins when both happen together.
  co_return source.ready() ? Woken::Ready : Woken::Deadline;
}

Alarm::Alarm(asio::any_io_executor ex) : shared_(std::make_shared<Shared>()), timer_(std::move(ex)) {}

Alarm::~Alarm() { timer_.cancel(); }

void Alarm::arm(std::chrono::steady_clock::time_point at) {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->armed = at;
    generation = ++shared_->generation;
  }
  timer_.expires_at(at);  // a pending wait ends as cancelled: its generation is stale
  timer_.async_wait([shared = shared_, generation](const error_code& ec) {
    std::optional<Notify> waiter;
    {
      std::lock_guard lock(shared->mutex);
      // An expiry already queued when arm() moves the timer arrives without an error; only the
      // generation exposes it.
      if (ec || shared->generation != generation) return;
      shared->armed.reset();
      waiter = shared->waiter;
    }
    if (waiter) waiter->notify();
  });
}

asio::awaitable<Woken> Alarm::ready_or_deadline(Source& source, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (source.ready()) co_return Woken::Ready;
    if (std::chrono::steady_clock::now() >= deadline) co_return Woken::Deadline;
    Notify wake;
    source.subscribe(wake);
    bool rearm = false;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->waiter = wake;
      // Storing the waiter and reading `armed` under one lock means a concurrent expiry either
      // finds this waiter or has cleared `armed`, forcing a rearm. Armed for 10 s with a deadline
      // of 12 s, the timer stays, wakes the loop at 10 and is then armed for 12.
      rearm = !shared_->armed || *shared_->armed > deadline;
    }
    if (rearm) arm(deadline);
    const bool woken = co_await wake.wait();
    {
      std::lock_guard lock(shared_->mutex);
      shared_->waiter.reset();
    }
    if (!woken) co_return Woken::Cancelled;
    // Ready, past the deadline, or the timer fired for an earlier wait's deadline: looked at
    // again above.
  }
}

}  // namespace vaska::async
