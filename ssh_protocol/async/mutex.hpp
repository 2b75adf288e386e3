#pragma once
// An asynchronous mutex: lock() suspends the coroutine (never the thread) while another
// holder has it; waiters get it in arrival order. The guard unlocks when released.

#include "ssh_protocol/async/notify.hpp"

#include <deque>
#include <memory>
#include <mutex>

namespace vaska::async {

class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* m) : m_(m) {}
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        unlock();
        m_ = std::exchange(o.m_, nullptr);
      }
      return *this;
    }
    ~Guard() { unlock(); }
    void unlock() {
      if (m_) std::exchange(m_, nullptr)->unlock();
    }
    bool owns_lock() const { return m_ != nullptr; }

   private:
    AsyncMutex* m_ = nullptr;
  };

  asio::awaitable<Guard> lock();
  Guard try_lock();

 private:
  void unlock();

  std::mutex mutex_;
  bool locked_ = false;
  std::deque<Notify> waiters_;
};

// A value shared between tasks behind an AsyncMutex.
template <class T>
class Shared {
 public:
  explicit Shared(T v = {}) : value_(std::move(v)) {}
  AsyncMutex& mutex() { return mutex_; }
  // Only while holding the mutex's guard.
  T& value() { return value_; }

 private:
  AsyncMutex mutex_;
  T value_;
};

}  // namespace vaska::async
