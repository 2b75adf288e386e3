#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "ssh_protocol/async/rwlock.hpp"

#include <algorithm>
#include <deque>
#include <vector>

namespace vaska::async {

namespace detail {

struct RwLockWaiter {
  bool write = false;
  Notify wake;
  bool granted = false;  // under the state's mutex
};

struct RwLockState {
  std::mutex mutex;
  std::size_t readers = 0;
  bool writer = false;
  std::deque<std::shared_ptr<RwLockWaiter>> waiters;

  bool can_take_locked(bool write) const { return write ? (!writer && readers == 0) : !writer; }

  // Grants the lock to the waiters at the front of the line that can have it now. Called
  // under the mutex; gives back whom to wake.
  std::vector<Notify> grant_locked() {
    std::vector<Notify> wake;
    while (!waiters.empty() && can_take_locked(waiters.front()->write)) {
      auto next = std::move(waiters.front());
      waiters.pop_front();
      next->granted = true;
      if (next->write) writer = true;
      else ++readers;
      wake.push_back(next->wake);
      if (next->write) break;
    }
    return wake;
  }

  void release(bool write) {
    std::vector<Notify> wake;
    {
      std::lock_guard lock(mutex);
      if (write) writer = false;
      else --readers;
      wake = grant_locked();
    }
    for (auto& n : wake) n.notify();
  }
};

}  // namespace detail

void RwLock::Guard::release() {
  if (auto s = std::move(s_)) s->release(write_);
}

RwLock::RwLock() : s_(std::make_shared<detail::RwLockState>()) {}

RwLock::Guard RwLock::try_read() {
  std::lock_guard lock(s_->mutex);
  if (!s_->waiters.empty() || !s_->can_take_locked(false)) return Guard();
  ++s_->readers;
  return Guard(s_, false);
}

RwLock::Guard RwLock::try_write() {
  std::lock_guard lock(s_->mutex);
  if (!s_->waiters.empty() || !s_->can_take_locked(true)) return Guard();
  s_->writer = true;
  return Guard(s_, true);
}

asio::awaitable<RwLock::Guard> RwLock::read() { return acquire(false); }
asio::awaitable<RwLock::Guard> RwLock::write() { return acquire(true); }

asio::awaitable<RwLock::Guard> RwLock::acquire(bool write) {
  auto state = s_;
  auto me = std::make_shared<detail::RwLockWaiter>();
  me->write = write;
  {
    std::lock_guard lock(state->mutex);
    if (state->waiters.empty() && state->can_take_locked(write)) {
      if (write) state->writer = true;
      else ++state->readers;
      co_return Guard(state, write);
    }
    state->waiters.push_back(me);
  }
  const bool woken = co_await me->wake.wait();
  std::unique_lock lock(state->mutex);
  if (woken && me->granted) co_return Guard(state, write);
  // Cancelled. A grant made in the same instant is given back; otherwise leave the line,
  // which may let the waiters behind in (readers behind a writer that left).
  if (me->granted) {
    lock.unlock();
    state->release(write);
    co_return Guard();
  }
  auto it = std::find(state->waiters.begin(), state->waiters.end(), me);
  if (it != state->waiters.end()) state->waiters.erase(it);
  auto wake = state->grant_locked();
  lock.unlock();
  for (auto& n : wake) n.notify();
  co_return Guard();
}

std::size_t RwLock::readers() const {
  std::lock_guard lock(s_->mutex);
  return s_->readers;
}

bool RwLock::write_held() const {
  std::lock_guard lock(s_->mutex);
  return s_->writer;
}

std::size_t RwLock::waiting() const {
  std::lock_guard lock(s_->mutex);
  return s_->waiters.size();
}

}  // namespace vaska::async
