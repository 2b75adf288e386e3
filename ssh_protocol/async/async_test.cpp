#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "ssh_protocol/async/deadline.hpp"
#include "ssh_protocol/async/mutex.hpp"
#include "ssh_protocol/async/oneshot.hpp"
#include "ssh_protocol/async/queue.hpp"
#include "ssh_protocol/async/select.hpp"
#include "ssh_protocol/async/serial.hpp"
#include "ssh_protocol/async/spawn.hpp"
#include "ssh_protocol/async/stream.hpp"
#include "ssh_protocol/async/timer.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

// Coroutines here are named functions with by-value parameters: g++ 12 mis-moves the
// captures of coroutine lambdas, so none of this code spawns a capturing lambda.

using namespace vaska::async;
using namespace std::chrono_literals;

// gtest's ASSERT_* return from the function, which a coroutine cannot do.
#define CO_ASSERT_TRUE(c)                    \
  do {                                       \
    if (!(c)) {                              \
      ADD_FAILURE() << "expected true: " #c; \
      co_return;                             \
    }                                        \
  } while (0)

namespace {

void run(asio::awaitable<void> (*body)()) {
  asio::io_context io;
  std::atomic<bool> done{false};
  asio::co_spawn(io, body(), [&](std::exception_ptr e) {
    done = true;
    if (e) std::rethrow_exception(e);
  });
  io.run_for(10s);
  ASSERT_TRUE(done) << "coroutine did not finish";
}

asio::awaitable<void> sleep(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<void> send_one(Sender<int> tx, int v, std::shared_ptr<std::atomic<int>> result) {
  *result = (co_await tx.send(v)) ? 1 : 0;
}

asio::awaitable<void> send_later(Sender<int> tx, int v, std::chrono::milliseconds d) {
  co_await sleep(d);
  tx.try_send(v);
}

asio::awaitable<void> produce(Sender<int> tx, int first, int count) {
  for (int i = 0; i < count; ++i) co_await tx.send(first + i);
}

asio::awaitable<void> consume_sum(Receiver<int> rx, std::promise<long long>* out) {
  long long s = 0;
  while (auto v = co_await rx.recv()) s += *v;
  out->set_value(s);
}

}  // namespace

TEST(Queue, BoundedSenderWaitsForRoomAndKeepsOrder) {
  run([]() -> asio::awaitable<void> {
    auto [tx, rx] = bounded<int>(2);
    EXPECT_EQ(tx.try_send(1), TrySend::Sent);
    EXPECT_EQ(tx.try_send(2), TrySend::Sent);
    EXPECT_EQ(tx.try_send(3), TrySend::Full);
    auto result = std::make_shared<std::atomic<int>>(-1);
    asio::co_spawn(co_await asio::this_coro::executor, send_one(tx, 3, result), asio::detached);
    co_await sleep(20ms);
    EXPECT_EQ(*result, -1);  // full: the sender waits
    EXPECT_EQ(*co_await rx.recv(), 1);
    co_await sleep(20ms);
    EXPECT_EQ(*result, 1);
    EXPECT_EQ(*co_await rx.recv(), 2);
    EXPECT_EQ(*co_await rx.recv(), 3);
  });
}

TEST(Queue, EndsAfterLastSenderButDeliversQueuedItemsFirst) {
  run([]() -> asio::awaitable<void> {
    auto [tx, rx] = unbounded<int>();
    auto tx2 = tx;
    tx.try_send(1);
    tx2.try_send(2);
    tx.reset();
    EXPECT_FALSE(rx.is_terminated());
    tx2.reset();
    EXPECT_EQ(*co_await rx.recv(), 1);
    EXPECT_EQ(*co_await rx.recv(), 2);
    EXPECT_FALSE((co_await rx.recv()).has_value());
    EXPECT_TRUE(rx.is_terminated());
  });
}

TEST(Queue, ReceiverCloseWakesWaitingSendersAndKeepsQueuedItems) {
  run([]() -> asio::awaitable<void> {
    auto [tx, rx] = bounded<int>(1);
    tx.try_send(7);
    auto result = std::make_shared<std::atomic<int>>(-1);
    asio::co_spawn(co_await asio::this_coro::executor, send_one(tx, 8, result), asio::detached);
    co_await sleep(10ms);
    EXPECT_EQ(*result, -1);
    rx.close();
    co_await sleep(10ms);
    EXPECT_EQ(*result, 0);
    EXPECT_EQ(tx.try_send(9), TrySend::Closed);
    EXPECT_EQ(*rx.try_recv(), 7);  // queued before the close: still readable
  });
}

TEST(Queue, DroppedReceiverClosesForSenders) {
  auto [tx, rx] = bounded<int>(4);
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  EXPECT_EQ(tx.try_send(1), TrySend::Closed);
}

TEST(Queue, ManyProducerThreadsLoseNothing) {
  asio::thread_pool pool(4);
  auto [tx, rx] = bounded<int>(3);
  constexpr int kPerThread = 2000;
  for (int t = 0; t < 4; ++t) asio::co_spawn(pool, produce(tx, t * kPerThread, kPerThread), asio::detached);
  tx.reset();
  std::promise<long long> sum;
  auto f = sum.get_future();
  asio::co_spawn(pool, consume_sum(std::move(rx), &sum), asio::detached);
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  const long long n = 4 * kPerThread;
  EXPECT_EQ(f.get(), n * (n - 1) / 2);
  pool.join();
}

TEST(Oneshot, ValueOrVisibleRelease) {
  run([]() -> asio::awaitable<void> {
    {
      auto [tx, rx] = oneshot<int>();
      EXPECT_TRUE(tx.send(5));
      EXPECT_EQ(*co_await rx.wait(), 5);
    }
    {
      auto [tx, rx] = oneshot<int>();
      { auto gone = std::move(tx); }
      EXPECT_FALSE((co_await rx.wait()).has_value());
    }
    {
      auto [tx, rx] = oneshot<int>();
      { auto gone = std::move(rx); }
      EXPECT_TRUE(tx.receiver_gone());
      EXPECT_FALSE(tx.send(1));
    }
  });
}

TEST(Select, TakesNothingFromTheSourcesItDoesNotPick) {
  run([]() -> asio::awaitable<void> {
    auto [atx, arx] = unbounded<int>();
    auto [btx, brx] = unbounded<int>();
    atx.try_send(1);
    btx.try_send(2);
    Select sel;
    std::array<Source*, 2> sources{&arx, &brx};
    auto i = co_await sel.wait(sources);
    CO_ASSERT_TRUE(i);
    EXPECT_EQ(arx.size() + brx.size(), 2u);
  });
}

TEST(Select, IsFairBetweenBusySourcesAndSkipsAbsentOnes) {
  run([]() -> asio::awaitable<void> {
    auto [atx, arx] = unbounded<int>();
    auto [btx, brx] = unbounded<int>();
    for (int i = 0; i < 2000; ++i) {
      atx.try_send(i);
      btx.try_send(i);
    }
    Select sel;
    // The absent source sits right before b: it must not hand its turns to b.
    std::array<Source*, 3> sources{&arx, nullptr, &brx};
    int picks[3] = {0, 0, 0};
    for (int i = 0; i < 2000; ++i) {
      auto k = co_await sel.wait(sources);
      ++picks[*k];
      if (*k == 0) arx.try_recv();
      else brx.try_recv();
    }
    EXPECT_EQ(picks[1], 0);
    EXPECT_GT(picks[0], 850);
    EXPECT_GT(picks[2], 850);
  });
}

TEST(Select, WakesOnLateItemAndOnTimerDeadline) {
  run([]() -> asio::awaitable<void> {
    auto [tx, rx] = unbounded<int>();
    // Wide margins: the item comes long before the deadline even on a loaded machine.
    Timer timer = Timer::after(1000ms);
    Select sel;
    std::array<Source*, 2> sources{&rx, &timer};
    const auto t0 = Clock::now();
    asio::co_spawn(co_await asio::this_coro::executor, send_later(tx, 1, 20ms), asio::detached);
    EXPECT_EQ(*co_await sel.wait(sources), 0u);
    EXPECT_LT(Clock::now() - t0, 900ms);
    rx.try_recv();
    EXPECT_EQ(*co_await sel.wait(sources), 1u);
    EXPECT_GE(Clock::now() - t0, 1000ms);
  });
}

// One Select waits again and again while a deadline stays where it was (as a connection's
// keepalive while packets stream): its timer is kept, and a deadline moved earlier between
// two waits is the one that wakes the next.
TEST(Select, FollowsADeadlineMovedEarlierBetweenWaits) {
  run([]() -> asio::awaitable<void> {
    auto [tx, rx] = unbounded<int>();
    Timer timer = Timer::after(30s);
    Select sel;
    std::array<Source*, 2> sources{&rx, &timer};
    asio::co_spawn(co_await asio::this_coro::executor, send_later(tx, 1, 10ms), asio::detached);
    EXPECT_EQ(*co_await sel.wait(sources), 0u);
    rx.try_recv();
    const auto t0 = Clock::now();
    timer.reset(t0 + 50ms);
    EXPECT_EQ(*co_await sel.wait(sources), 1u);
    EXPECT_GE(Clock::now() - t0, 50ms);
    EXPECT_LT(Clock::now() - t0, 20s);
  });
}

namespace {
// Not ready until its deadline, but wakes every subscriber at once: each wait of a Select
// over it finds a wake-up already there while its deadline is a few microseconds away.
class RestlessSource final : public Source {
 public:
  explicit RestlessSource(Clock::time_point due) : due_(due) {}
  bool ready() const override { return Clock::now() >= due_; }
  void subscribe(const Notify& n) override { n.notify(); }
  std::optional<Clock::time_point> deadline() const override { return due_; }

 private:
  Clock::time_point due_;
};

asio::awaitable<void> wait_out_near_deadlines(int rounds, std::shared_ptr<std::atomic<int>> finished) {
  std::minstd_rand rng(static_cast<unsigned>(rounds + finished->load()));
  for (int i = 0; i < rounds; ++i) {
    RestlessSource source(Clock::now() + std::chrono::microseconds(rng() % 40));
    Select sel;
    std::array<Source*, 1> sources{&source};
    auto ready = co_await sel.wait(sources);
    if (!ready) co_return;
  }
  ++*finished;
}
}  // namespace

// Several threads run the executor: the wake-up and the deadline of one wait complete on
// different threads, and the wait's frame is gone as soon as it returns. Nothing the wait
// started may touch it afterwards (AddressSanitizer sees a late cancellation of its timer).
TEST(Select, WakeAndDeadlineRacingOnAThreadPool) {
  constexpr int kTasks = 8;
  constexpr int kRounds = 3000;
  asio::thread_pool pool(4);
  auto finished = std::make_shared<std::atomic<int>>(0);
  for (int t = 0; t < kTasks; ++t) asio::co_spawn(pool, wait_out_near_deadlines(kRounds + t, finished), asio::detached);
  pool.join();
  EXPECT_EQ(finished->load(), kTasks);
}

namespace {
asio::awaitable<void> push_back_deadline(Timer* timer, Clock::time_point to) {
  co_await sleep(10ms);
  timer->reset(to);
}
}  // namespace

TEST(Timer, DeadlineMovedWhileArmed) {
  run([]() -> asio::awaitable<void> {
    Timer timer = Timer::after(30ms);
    const auto t0 = Clock::now();
    asio::co_spawn(co_await asio::this_coro::executor, push_back_deadline(&timer, t0 + 90ms), asio::detached);
    EXPECT_TRUE(co_await timer.wait());
    EXPECT_GE(Clock::now() - t0, 90ms);
  });
}

namespace {
asio::awaitable<void> hold_and_note(AsyncMutex* m, std::string* order, char c) {
  auto held = co_await m->lock();
  order->push_back(c);
  co_await sleep(2ms);
}
}  // namespace

TEST(AsyncMutex, SerialisesHoldersInArrivalOrder) {
  run([]() -> asio::awaitable<void> {
    AsyncMutex m;
    std::string order;
    auto g = co_await m.lock();
    auto ex = co_await asio::this_coro::executor;
    for (char c : std::string("abc")) asio::co_spawn(ex, hold_and_note(&m, &order, c), asio::detached);
    co_await sleep(10ms);
    EXPECT_EQ(order, "");
    EXPECT_FALSE(m.try_lock().owns_lock());
    g.unlock();
    co_await sleep(50ms);
    EXPECT_EQ(order, "abc");
    EXPECT_TRUE(m.try_lock().owns_lock());
  });
}

namespace {
asio::awaitable<bool> write_then_shutdown(WriteHalf w, std::string msg) {
  auto r = co_await w.write_all({reinterpret_cast<const std::uint8_t*>(msg.data()), msg.size()});
  co_await w.shutdown();
  co_return r.has_value();
}
}  // namespace

TEST(Stream, PipeCarriesBytesBothWaysAndEndsOnShutdown) {
  run([]() -> asio::awaitable<void> {
    auto [a, b] = pipe_pair(8);  // a small window: the writer has to wait for the reader
    auto [ar, aw] = split(std::shared_ptr<ByteStream>(std::move(a)));
    auto [br, bw] = split(std::shared_ptr<ByteStream>(std::move(b)));
    const std::string msg = "the quick brown fox jumps over the lazy dog";
    auto writer = spawn(co_await asio::this_coro::executor, write_then_shutdown(aw, msg));
    std::string got;
    std::array<std::uint8_t, 5> buf{};
    for (;;) {
      auto n = co_await br.read_some(buf);
      CO_ASSERT_TRUE(n);
      if (*n == 0) break;
      got.append(reinterpret_cast<char*>(buf.data()), *n);
    }
    EXPECT_EQ(got, msg);
    auto w = co_await writer.join();
    CO_ASSERT_TRUE(w && *w);
    // The other direction is still open.
    std::uint8_t x = 42;
    EXPECT_TRUE(co_await bw.write_all({&x, 1}));
    auto n = co_await ar.read_some(buf);
    EXPECT_EQ(*n, 1u);
  });
}

namespace {
asio::awaitable<int> three() { co_return 3; }
asio::awaitable<int> boom() {
  throw std::runtime_error("boom");
  co_return 0;
}
}  // namespace

TEST(Spawn, JoinTellsValueFromFailure) {
  run([]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto ok = spawn(ex, three());
    auto bad = spawn(ex, boom());
    EXPECT_EQ(*co_await ok.join(), 3);
    auto e = co_await bad.join();
    CO_ASSERT_TRUE(!e);
    EXPECT_EQ(e.error().kind, JoinError::Kind::Failed);
    EXPECT_EQ(e.error().text, "boom");
  });
}

namespace {

// One timer kept armed across waits: each wait still ends at its own deadline, whether that
// comes before the armed expiry or after it, and a ready source ends it at once.
TEST(Alarm, EachWaitEndsAtItsOwnDeadline) {
  run([]() -> asio::awaitable<void> {
    using Clock = std::chrono::steady_clock;
    auto ex = co_await asio::this_coro::executor;
    Alarm alarm(ex);
    auto [tx, rx] = unbounded<int>();
    // Ready long before a far deadline (the timer stays armed for it).
    asio::co_spawn(ex, send_later(tx, 1, 10ms), asio::detached);
    auto began = Clock::now();
    EXPECT_TRUE(co_await alarm.ready_or_deadline(rx, began + 5s) == Woken::Ready);
    EXPECT_LT(Clock::now() - began, 2s);
    CO_ASSERT_TRUE(rx.try_recv());
    // A deadline before the armed expiry.
    began = Clock::now();
    EXPECT_TRUE(co_await alarm.ready_or_deadline(rx, began + 50ms) == Woken::Deadline);
    EXPECT_GE(Clock::now() - began, 50ms);
    EXPECT_LT(Clock::now() - began, 2s);
    // Armed for 100 ms by a wait the source ends early; the next wait's later deadline holds
    // past that expiry.
    asio::co_spawn(ex, send_later(tx, 2, 10ms), asio::detached);
    EXPECT_TRUE(co_await alarm.ready_or_deadline(rx, Clock::now() + 100ms) == Woken::Ready);
    CO_ASSERT_TRUE(rx.try_recv());
    began = Clock::now();
    EXPECT_TRUE(co_await alarm.ready_or_deadline(rx, began + 300ms) == Woken::Deadline);
    EXPECT_GE(Clock::now() - began, 300ms);
    // And an item that comes after the timer was armed again still ends the wait.
    asio::co_spawn(ex, send_later(tx, 3, 150ms), asio::detached);
    began = Clock::now();
    EXPECT_TRUE(co_await alarm.ready_or_deadline(rx, began + 5s) == Woken::Ready);
    EXPECT_LT(Clock::now() - began, 2s);
  });
}

}  // namespace

namespace {

// Posts `count` handlers through `ex` from three threads at once and reports how many ever
// ran at the same time.
int most_at_once(const asio::any_io_executor& ex, int count) {
  std::atomic<int> running{0}, most{0}, done{0};
  std::promise<void> all;
  std::vector<std::thread> posters;
  for (int t = 0; t < 3; ++t)
    posters.emplace_back([&] {
      for (int i = 0; i < count / 3; ++i)
        asio::post(ex, [&] {
          const int now = ++running;
          for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
          }
          std::this_thread::yield();
          --running;
          if (++done == count / 3 * 3) all.set_value();
        });
    });
  for (auto& p : posters) p.join();
  EXPECT_EQ(all.get_future().wait_for(20s), std::future_status::ready);
  return most.load();
}

}  // namespace

TEST(SerialExecutor, ALaneAsItIsAPoolOnAStrandOfItsConcreteExecutor) {
  using IoExecutor = asio::io_context::executor_type;
  // A lane: an io_context made for one thread and run by one.
  {
    asio::io_context lane{1};
    auto guard = asio::make_work_guard(lane);
    std::thread runner([&] { lane.run(); });
    const asio::any_io_executor ex = lane.get_executor();
    EXPECT_TRUE(is_serial(ex));
    const auto serial = serial_executor(ex);
    EXPECT_TRUE(serial == ex) << "a lane needs no strand";
    EXPECT_EQ(most_at_once(serial, 3000), 1);
    guard.reset();
    runner.join();
  }
  // A pool: an io_context run by four threads, and a thread_pool.
  {
    asio::io_context pool;
    auto guard = asio::make_work_guard(pool);
    std::vector<std::thread> runners;
    for (int i = 0; i < 4; ++i) runners.emplace_back([&] { pool.run(); });
    const asio::any_io_executor ex = pool.get_executor();
    EXPECT_FALSE(is_serial(ex));
    const auto serial = serial_executor(ex);
    // Over the concrete executor: it fits in the any_io_executor's own storage.
    EXPECT_NE(serial.target<asio::strand<IoExecutor>>(), nullptr);
    EXPECT_TRUE(is_serial(serial));
    EXPECT_TRUE(serial_executor(serial) == serial) << "a strand is serial already";
    EXPECT_EQ(most_at_once(serial, 3000), 1);
    guard.reset();
    for (auto& r : runners) r.join();
  }
  {
    asio::thread_pool threads(4);
    const asio::any_io_executor ex = threads.get_executor();
    EXPECT_FALSE(is_serial(ex));
    const auto serial = serial_executor(ex);
    EXPECT_NE(serial.target<asio::strand<asio::any_io_executor>>(), nullptr);
    EXPECT_EQ(most_at_once(serial, 3000), 1);
    threads.join();
  }
}
