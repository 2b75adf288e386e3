#pragma once
// Test support (header only): a coroutine run to its end on the shared runtime, from a test's
// own thread. A test that does not finish within its limit aborts the test program, so a hang
// shows as a failure instead of a run that never ends.

#include "runtime/runtime.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <future>
#include <utility>

namespace marvolt::test_support {

// What `task` returns; what it throws is thrown here.
template <class T>
T run_to_end(boost::asio::awaitable<T> task, std::chrono::seconds limit = std::chrono::seconds(120)) {
  runtime::start();
  std::promise<T> done;
  auto f = done.get_future();
  boost::asio::co_spawn(runtime::io(), std::move(task), [&done](std::exception_ptr e, T v) {
    if (e) {
      done.set_exception(e);
      return;
    }
    done.set_value(std::move(v));
  });
  if (f.wait_for(limit) != std::future_status::ready) std::abort();
  return f.get();
}

}  // namespace marvolt::test_support
