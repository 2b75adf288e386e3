/*
 * Drives run_blocking from coroutines on a private io_context that runs in the test's own thread,
 * while the work itself runs on the blocking pool. Results are checked inside the coroutine; what
 * the work left in captured locals is checked after the context has run dry.
 */
#include "runtime/blocking.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace marvolt::runtime {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

// Returns once no work is left on the context. The work guard held by run_blocking keeps run()
// going while the pool is busy, so locals captured by reference outlive the work.
template <class Body>
void run_coroutine(Body body) {
  asio::io_context io;
  asio::co_spawn(io, std::move(body), asio::detached);
  io.run();
}

TEST(RunBlocking, ResultsAndWorkerFailuresComeBack) {
  std::thread::id worker;
  run_coroutine([&]() -> asio::awaitable<void> {
    auto value = co_await run_blocking([&] {
      worker = std::this_thread::get_id();
      return 42;
    });
    EXPECT_EQ(value, 42);
    auto failed = co_await run_blocking([]() -> int { throw std::runtime_error("disk gone"); });
    EXPECT_EQ(failed.error(), "disk gone");
    auto done = co_await run_blocking([] {});
    EXPECT_TRUE(done.has_value());
  });
  EXPECT_NE(worker, std::this_thread::get_id());
}

// Raced with a deadline, stop-aware work is asked to stop and the caller resumes at once,
// not when the work would have finished.
TEST(RunBlocking, ADeadlineStopsStoppableWork) {
  std::atomic<bool> saw_stop = false;
  const auto started = std::chrono::steady_clock::now();
  run_coroutine([&]() -> asio::awaitable<void> {
    asio::steady_timer deadline(co_await asio::this_coro::executor, 50ms);
    auto work = run_blocking([&](const std::atomic<bool>& stop) {
      // Unstopped, this takes at least 10000 x 1 ms = 10 s, so finishing under the 5 s bound below
      // shows an early stop.
      for (int i = 0; i < 10000 && !stop; ++i) std::this_thread::sleep_for(1ms);
      saw_stop = stop.load();
      return 1;
    });
    auto wait = deadline.async_wait(asio::use_awaitable);
    // The operator cancels the loser and waits for it to end, so saw_stop is set before the
    // context finishes. The timer is the second operand, hence index 1.
    auto winner = co_await (std::move(work) || std::move(wait));
    EXPECT_EQ(winner.index(), 1u);
  });
  EXPECT_TRUE(saw_stop);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

}  // namespace
}  // namespace marvolt::runtime
