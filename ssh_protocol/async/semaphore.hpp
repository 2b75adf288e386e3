#pragma once
// A fair counting semaphore for coroutines: acquire() suspends the coroutine (never the
// thread) while no permit is free, and permits go to the waiters in the order in which they
// began to wait. A newcomer never takes a permit while someone waits before it, so a steady
// stream of new requests cannot starve an old one.
//
//   async::Semaphore slots(4);
//   auto permit = co_await slots.acquire();   // held until released or destroyed
//   if (!permit) { /* the wait was cancelled */ }
//
// A wait honours the cancellation slot of the awaiting coroutine (so it can be raced against
// a cancel request with Asio's awaitable operators or a parallel group): a cancelled wait
// gives an empty Permit and leaves the line; a permit handed to it in the same instant goes
// on to the next waiter. Permits keep the semaphore's state alive, so a permit may outlive
// the Semaphore object that gave it.

#include "ssh_protocol/async/notify.hpp"

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

namespace vaska::async {

namespace detail {
struct SemaphoreState;
}

class Semaphore {
 public:
  class Permit {
   public:
    Permit() = default;
    explicit Permit(std::shared_ptr<detail::SemaphoreState> s) : s_(std::move(s)) {}
    Permit(Permit&&) noexcept = default;
    Permit& operator=(Permit&& o) noexcept {
      if (this != &o) {
        release();
        s_ = std::move(o.s_);
      }
      return *this;
    }
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { release(); }

    // Gives the permit back (to the first waiter, if any).
    void release();
    explicit operator bool() const { return static_cast<bool>(s_); }

   private:
    std::shared_ptr<detail::SemaphoreState> s_;
  };

  explicit Semaphore(std::size_t permits);

  asio::awaitable<Permit> acquire();
  // A permit when one is free and nobody waits; an empty Permit otherwise.
  Permit try_acquire();

  std::size_t available() const;
  std::size_t waiting() const;

 private:
  std::shared_ptr<detail::SemaphoreState> s_;
};

}  // namespace vaska::async
