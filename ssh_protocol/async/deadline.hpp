#pragma once
// A wait for a Source with a deadline, woken on the waiting coroutine's own executor.

#include "ssh_protocol/async/notify.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace vaska::async {

enum class Woken { Ready, Deadline, Cancelled };

// Waits until `source` is ready or `deadline` passes (Cancelled when the wait itself is
// cancelled). The wake-up goes straight to the waiting coroutine's executor: a parallel group
// would hand a Notify without an executor of its own to the system thread pool.
asio::awaitable<Woken> ready_or_deadline(Source& source, std::chrono::steady_clock::time_point deadline);

// The same wait for a task that waits again and again, each time with a deadline a little
// later than the last (a reply within "now + limit"). A fresh timer per wait costs two
// timer system calls (arming it, and cancelling it when the source comes first); here one
// timer stays armed across the waits and is moved only when a wait's deadline comes before
// the armed one. When it fires before a later wait's own deadline, the wait arms it again.
// Used by one task at a time; the timer's completion may run on any thread.
class Alarm {
 public:
  explicit Alarm(asio::any_io_executor ex);
  ~Alarm();
  Alarm(const Alarm&) = delete;
  Alarm& operator=(const Alarm&) = delete;

  asio::awaitable<Woken> ready_or_deadline(Source& source, std::chrono::steady_clock::time_point deadline);

 private:
  struct Shared {
    std::mutex mutex;
    std::optional<Notify> waiter;                                // the wait in progress
    std::optional<std::chrono::steady_clock::time_point> armed;  // the timer's pending expiry
    std::uint64_t generation = 0;                                // of the pending timer wait
  };
  void arm(std::chrono::steady_clock::time_point at);

  std::shared_ptr<Shared> shared_;
  asio::steady_timer timer_;
};

}  // namespace vaska::async
