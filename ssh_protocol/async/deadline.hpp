#pragma once
// A wait for a Source with a deadline, woken on the waiting coroutine's own executor.

#include "ssh_protocol/async/notify.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>

namespace vaska::async {

enum class Woken { Ready, Deadline, Cancelled };

// Waits until `source` is ready or `deadline` passes (Cancelled when the wait itself is
// cancelled). The wake-up goes straight to the waiting coroutine's executor: a parallel group
// would hand a Notify without an executor of its own to the system thread pool.
asio::awaitable<Woken> ready_or_deadline(Source& source, std::chrono::steady_clock::time_point deadline);

}  // namespace vaska::async
