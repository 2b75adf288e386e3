#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "ssh_protocol/async/rwlock.hpp"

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

// Takes the lock ("r…" names read, "w…" write), records the name, holds it until `hold`.
asio::awaitable<void> take(RwLock* lock, std::string name, std::vector<std::string>* order, Notify hold) {
  RwLock::Guard guard;
  if (name[0] == 'w') guard = co_await lock->write();
  else guard = co_await lock->read();
  order->push_back(guard ? name : name + " (empty)");
  co_await hold.wait();
}

asio::awaitable<RwLock::Guard> side(RwLock* lock, bool write) {
  if (write) co_return co_await lock->write();
  co_return co_await lock->read();
}

asio::awaitable<void> take_or_cancel(RwLock* lock, bool write, Notify cancel, std::string* outcome) {
  using namespace asio::experimental::awaitable_operators;
  auto taking = side(lock, write);
  auto cancelled = cancel.wait();
  auto r = co_await (std::move(taking) || std::move(cancelled));
  if (r.index() == 0) *outcome = std::get<0>(r) ? "held" : "empty";
  else *outcome = "cancelled";
}

TEST(RwLock, ReadersShareWritersExcludeAndTheLineIsServedInOrder) {
  asio::io_context io;
  RwLock lock;
  std::vector<std::string> order;
  Notify r1, r2, w1, r3, w2, r4;
  asio::co_spawn(io, take(&lock, "r1", &order, r1), asio::detached);
  asio::co_spawn(io, take(&lock, "r2", &order, r2), asio::detached);
  asio::co_spawn(io, take(&lock, "w1", &order, w1), asio::detached);
  // A reader behind a waiting writer waits, though readers hold the lock.
  asio::co_spawn(io, take(&lock, "r3", &order, r3), asio::detached);
  asio::co_spawn(io, take(&lock, "w2", &order, w2), asio::detached);
  asio::co_spawn(io, take(&lock, "r4", &order, r4), asio::detached);
  io.poll();
  EXPECT_EQ(order, (std::vector<std::string>{"r1", "r2"}));
  EXPECT_EQ(lock.readers(), 2u);
  EXPECT_EQ(lock.waiting(), 4u);
  EXPECT_FALSE(lock.try_read());
  r1.notify();
  io.poll();
  EXPECT_EQ(order.size(), 2u);  // w1 waits for r2 too
  r2.notify();
  io.poll();
  EXPECT_EQ(order, (std::vector<std::string>{"r1", "r2", "w1"}));
  EXPECT_TRUE(lock.write_held());
  w1.notify();
  io.poll();
  // r3 alone: w2 is next in line, so r4 does not join r3.
  EXPECT_EQ(order, (std::vector<std::string>{"r1", "r2", "w1", "r3"}));
  r3.notify();
  io.poll();
  EXPECT_EQ(order.back(), "w2");
  w2.notify();
  io.poll();
  EXPECT_EQ(order.back(), "r4");
  r4.notify();
  io.poll();
  EXPECT_EQ(lock.readers(), 0u);
  EXPECT_TRUE(lock.try_write());
}

TEST(RwLock, CancelledWaitLeavesTheLineAndLetsThoseBehindIn) {
  asio::io_context io;
  RwLock lock;
  auto reader = lock.try_read();
  ASSERT_TRUE(reader);
  std::string writer_outcome, reader_outcome;
  Notify cancel_writer, never;
  asio::co_spawn(io, take_or_cancel(&lock, true, cancel_writer, &writer_outcome), asio::detached);
  asio::co_spawn(io, take_or_cancel(&lock, false, never, &reader_outcome), asio::detached);
  io.poll();
  EXPECT_EQ(lock.waiting(), 2u);
  EXPECT_TRUE(reader_outcome.empty());  // behind the writer
  cancel_writer.notify();
  io.poll();
  EXPECT_EQ(writer_outcome, "cancelled");
  EXPECT_EQ(reader_outcome, "held");  // the writer left: the reader joins the first one
  EXPECT_EQ(lock.waiting(), 0u);
  reader.release();
  EXPECT_EQ(lock.readers(), 0u);  // the "held" guard was released when its coroutine ended
}

TEST(RwLock, GuardOutlivesTheLockObject) {
  RwLock::Guard guard;
  {
    RwLock lock;
    guard = lock.try_write();
    ASSERT_TRUE(guard.is_write());
  }
  guard.release();
  EXPECT_FALSE(guard);
}

}  // namespace
