#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "ssh_protocol/async/mutex.hpp"

namespace vaska::async {

AsyncMutex::Guard AsyncMutex::try_lock() {
  std::lock_guard lock(mutex_);
  if (locked_) return Guard();
  locked_ = true;
  return Guard(this);
}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  Notify n;
  {
    std::lock_guard lock(mutex_);
    if (!locked_) {
      locked_ = true;
      co_return Guard(this);
    }
    waiters_.push_back(n);
  }
  // unlock() hands the mutex over to the front waiter and notifies it; a cancelled wait is
  // simply resumed, since the hand-over may already be under way.
  for (;;) {
    if (auto woken = co_await n.wait(); woken) break;
  }
  co_return Guard(this);
}

void AsyncMutex::unlock() {
  std::unique_lock lock(mutex_);
  if (waiters_.empty()) {
    locked_ = false;
    return;
  }
  Notify next = std::move(waiters_.front());
  waiters_.pop_front();
  lock.unlock();
  next.notify();  // stays locked: ownership passes to `next`
}

}  // namespace vaska::async
