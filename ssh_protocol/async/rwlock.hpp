#pragma once
// A fair reader-writer lock for coroutines. Readers hold it together, a writer alone, and
// waiters are served strictly in the order in which they began to wait: a reader that comes
// while a writer waits queues behind that writer, so a stream of readers cannot starve a
// writer, nor a stream of writers the readers.
//
//   async::RwLock lock;
//   auto r = co_await lock.read();    // held until released or destroyed
//   auto w = co_await lock.write();
//
// A wait honours the cancellation slot of the awaiting coroutine: a cancelled wait gives an
// empty guard and leaves the line (a grant handed to it in the same instant is passed on).
// Guards keep the lock's state alive, so a guard may outlive the RwLock object.

#include "ssh_protocol/async/notify.hpp"

#include <cstddef>
#include <memory>

namespace vaska::async {

namespace detail {
struct RwLockState;
}

class RwLock {
 public:
  class Guard {
   public:
    Guard() = default;
    Guard(std::shared_ptr<detail::RwLockState> s, bool write) : s_(std::move(s)), write_(write) {}
    Guard(Guard&& o) noexcept : s_(std::move(o.s_)), write_(o.write_) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        release();
        s_ = std::move(o.s_);
        write_ = o.write_;
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }

    void release();
    explicit operator bool() const { return static_cast<bool>(s_); }
    bool is_write() const { return s_ && write_; }

   private:
    std::shared_ptr<detail::RwLockState> s_;
    bool write_ = false;
  };

  RwLock();

  asio::awaitable<Guard> read();
  asio::awaitable<Guard> write();
  // At once, or an empty guard (when held against it or anyone waits).
  Guard try_read();
  Guard try_write();

  // For tests and diagnostics.
  std::size_t readers() const;
  bool write_held() const;
  std::size_t waiting() const;

 private:
  asio::awaitable<Guard> acquire(bool write);
  std::shared_ptr<detail::RwLockState> s_;
};

}  // namespace vaska::async
