/*
 * Shares one state block, a free count and a line of waiters under a mutex, between the semaphore,
 * its permits and suspended acquires. A returning permit goes straight to the front waiter, marked
 * granted before it is woken, so it never passes through the free count where a newcomer could
 * take it. The count rises only when the line is empty, hence it is zero whenever someone waits.
 */
#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "ssh_protocol/async/semaphore.hpp"

#include <algorithm>

namespace vaska::async {

namespace detail {

struct SemaphoreWaiter {
  Notify wake;
  bool granted = false;  // under the state's mutex
};

struct SemaphoreState {
  std::mutex mutex;
  std::size_t free = 0;
  std::deque<std::shared_ptr<SemaphoreWaiter>> waiters;

  // A permit comes back: it passes to the first waiter, or becomes free.
  void give_back() {
    std::unique_lock lock(mutex);
    if (waiters.empty()) {
      ++free;
      return;
    }
    auto next = std::move(waiters.front());
    waiters.pop_front();
    next->granted = true;
    lock.unlock();
    next->wake.notify();
  }
};

}  // namespace detail

void Semaphore::Permit::release() {
  // Moving the pointer out empties the permit first, so a second release or the destructor gives
  // nothing back.
  if (auto s = std::move(s_)) s->give_back();
}

Semaphore::Semaphore(std::size_t permits) : s_(std::make_shared<detail::SemaphoreState>()) { s_->free = permits; }

Semaphore::Permit Semaphore::try_acquire() {
  std::lock_guard lock(s_->mutex);
  if (s_->free == 0 || !s_->waiters.empty()) return Permit();
  --s_->free;
  return Permit(s_);
}

asio::awaitable<Semaphore::Permit> Semaphore::acquire() {
  // This copy keeps the state alive if the Semaphore is destroyed during the wait.
  auto state = s_;
  auto me = std::make_shared<detail::SemaphoreWaiter>();
  {
    std::lock_guard lock(state->mutex);
    if (state->free > 0 && state->waiters.empty()) {
      --state->free;
      co_return Permit(state);
    }
    state->waiters.push_back(me);
  }
  const bool woken = co_await me->wake.wait();
  std::unique_lock lock(state->mutex);
  if (woken && me->granted) co_return Permit(state);
  // Cancelled. A permit granted in the same instant is passed on; otherwise leave the line.
  if (me->granted) {
    // give_back() locks the same non-recursive mutex, so it must be free here.
    lock.unlock();
    state->give_back();
    co_return Permit();
  }
  auto it = std::find(state->waiters.begin(), state->waiters.end(), me);
  if (it != state->waiters.end()) state->waiters.erase(it);
  co_return Permit();
}

std::size_t Semaphore::available() const {
  std::lock_guard lock(s_->mutex);
  return s_->free;
}

std::size_t Semaphore::waiting() const {
  std::lock_guard lock(s_->mutex);
  return s_->waiters.size();
}

}  // namespace vaska::async
