/*
 * Drives the semaphore on a single-threaded io_context, with coroutines that park on a Notify
 * until the test lets them go. Each poll() runs whatever is ready and returns, so the line and the
 * free count can be checked between steps. The cases cover arrival order, a cancelled wait and a
 * permit that outlives its semaphore.
 */
#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "ssh_protocol/async/semaphore.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

// Coroutines are named functions with by-value parameters (g++ 12 mis-moves the captures
// of coroutine lambdas).

using namespace vaska::async;
using namespace std::chrono_literals;

namespace {

// Takes a permit, records its name, holds the permit until `hold` is notified.
asio::awaitable<void> take(Semaphore* sem, std::string name, std::vector<std::string>* order, Notify hold) {
  auto permit = co_await sem->acquire();
  order->push_back(permit ? name : name + " (empty)");
  // The permit is a local, so it goes back only when this wait ends and the coroutine finishes.
  co_await hold.wait();
}

// Waits for a permit or for `cancel`, whichever comes first.
asio::awaitable<void> take_or_cancel(Semaphore* sem, Notify cancel, std::string* outcome) {
  using namespace asio::experimental::awaitable_operators;
  auto acquiring = sem->acquire();
  auto cancelled = cancel.wait();
  auto r = co_await (std::move(acquiring) || std::move(cancelled));
  // An acquired permit stays inside r and is released when this coroutine ends.
  if (r.index() == 0) *outcome = std::get<0>(r) ? "permit" : "empty";
  else *outcome = "cancelled";
}

void run_all(asio::io_context& io) {
  // The time limit keeps a stuck coroutine from hanging the test; restart() lets the context run
  // again afterwards.
  io.run_for(5s);
  io.restart();
}

TEST(Semaphore, HandsPermitsOutInArrivalOrderAndNewcomersQueueBehind) {
  asio::io_context io;
  Semaphore sem(2);
  std::vector<std::string> order;
  Notify hold_a, hold_b, hold_c, hold_d;
  asio::co_spawn(io, take(&sem, "a", &order, hold_a), asio::detached);
  asio::co_spawn(io, take(&sem, "b", &order, hold_b), asio::detached);
  asio::co_spawn(io, take(&sem, "c", &order, hold_c), asio::detached);
  asio::co_spawn(io, take(&sem, "d", &order, hold_d), asio::detached);
  io.poll();
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));
  // Two permits went to a and b, leaving c and d in line.
  EXPECT_EQ(sem.waiting(), 2u);
  // b's permit goes straight to c, the first in line: a newcomer finds none free.
  hold_b.notify();
  io.poll();
  EXPECT_FALSE(sem.try_acquire());
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
  hold_a.notify();
  io.poll();
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "d"}));
  hold_c.notify();
  hold_d.notify();
  run_all(io);
  // With nobody left in line, the permits of c and d each raise the count, from 0 to 2.
  EXPECT_EQ(sem.available(), 2u);
  EXPECT_EQ(sem.waiting(), 0u);
}

TEST(Semaphore, CancelledWaitLeavesTheLineWithoutTakingAPermit) {
  asio::io_context io;
  Semaphore sem(1);
  // Holding the only permit here forces all three coroutines below to queue.
  auto held = sem.try_acquire();
  ASSERT_TRUE(held);
  std::vector<std::string> order;
  std::string first, third;
  Notify cancel_first, cancel_third, hold_second;
  asio::co_spawn(io, take_or_cancel(&sem, cancel_first, &first), asio::detached);
  asio::co_spawn(io, take(&sem, "second", &order, hold_second), asio::detached);
  asio::co_spawn(io, take_or_cancel(&sem, cancel_third, &third), asio::detached);
  io.poll();
  EXPECT_EQ(sem.waiting(), 3u);
  cancel_first.notify();
  io.poll();
  EXPECT_EQ(first, "cancelled");
  EXPECT_EQ(sem.waiting(), 2u);
  // The released permit skips the cancelled waiter.
  held.release();
  io.poll();
  EXPECT_EQ(order, (std::vector<std::string>{"second"}));
  hold_second.notify();
  run_all(io);
  // cancel_third is never notified: third gets the permit when second finishes, then drops it on
  // ending, which brings the count back to 1.
  EXPECT_EQ(third, "permit");
  EXPECT_EQ(sem.available(), 1u);
}

TEST(Semaphore, PermitOutlivesTheSemaphoreObject) {
  Semaphore::Permit p;
  {
    Semaphore sem(1);
    p = sem.try_acquire();
    EXPECT_TRUE(p);
    EXPECT_FALSE(sem.try_acquire());
  }
  // The semaphore is gone by now; p alone still owns the shared state that takes the permit back.
  p.release();
  EXPECT_FALSE(p);
}

}  // namespace
