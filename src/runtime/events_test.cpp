#include "runtime/events.hpp"

#include "runtime/runtime.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace marvolt::runtime {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// A back-end whose one page holds every frame until the test lets it go.
struct HeldPage {
  std::mutex mutex;
  std::vector<DeliveryHold> held;
  std::vector<std::uint64_t> kept_seqs;
  HeldPage() {
    install_event_sink([this](const OutgoingEvent& e) {
      std::lock_guard lock(mutex);
      held.push_back(e.hold(1000));
      if (e.kept_seq) kept_seqs.push_back(e.kept_seq);
    });
  }
  ~HeldPage() { install_event_sink(nullptr); }
  void release_all() {
    std::vector<DeliveryHold> gone;
    {
      std::lock_guard lock(mutex);
      gone.swap(held);
    }
  }
};

// Starts a wait for room and gives back its result.
std::future<boost::system::error_code> wait_for_room(EventStream& s, std::size_t limit,
                                                     asio::cancellation_slot slot = {}) {
  auto promise = std::make_shared<std::promise<boost::system::error_code>>();
  auto future = promise->get_future();
  s.async_wait_for_room(limit, asio::bind_cancellation_slot(slot, [promise](boost::system::error_code ec) {
                          promise->set_value(ec);
                        }));
  return future;
}

class Streams : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { start(); }
  HeldPage page;
};

TEST_F(Streams, BytesCountUntilThePageHasThemAndWaitsEndWhenThereIsRoom) {
  EventStream s("test");
  for (int i = 0; i < 5; ++i) s.emit("session-data", nullptr);
  EXPECT_EQ(s.queued_bytes(), 5000u);
  EXPECT_TRUE(s.has_room(5000));
  EXPECT_FALSE(s.has_room(4999));
  EXPECT_EQ(wait_for_room(s, 5000).wait_for(2s), std::future_status::ready);  // room already

  auto waiting = wait_for_room(s, 1000);
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  page.release_all();
  ASSERT_EQ(waiting.wait_for(2s), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
  EXPECT_EQ(s.queued_bytes(), 0u);
  // Ordinary events count against no stream.
  emit("status", nullptr);
  EXPECT_EQ(s.queued_bytes(), 0u);

  // Bytes the producer sends another way count the same while their hold lives.
  auto hold = s.hold(3000);
  auto copy = hold;
  EXPECT_EQ(s.queued_bytes(), 3000u);
  auto held = wait_for_room(s, 1000);
  hold.reset();
  EXPECT_EQ(held.wait_for(100ms), std::future_status::timeout) << "a copy still holds them";
  copy.reset();
  ASSERT_EQ(held.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(s.queued_bytes(), 0u);
}

TEST_F(Streams, AFullPageHoldsEveryStreamBack) {
  EventStream a("a");
  EventStream b("b");
  auto gauge = std::make_unique<PageGauge>(100);
  gauge->set_queued(101);
  EXPECT_FALSE(b.has_room(1'000'000));  // b has nothing queued, but the page is full
  auto waiting = wait_for_room(b, 1'000'000);
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  gauge->set_queued(50);
  ASSERT_EQ(waiting.wait_for(2s), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
  // A page that goes away while full is full no more.
  gauge->set_queued(500);
  auto again = wait_for_room(a, 10);
  gauge.reset();
  EXPECT_EQ(again.wait_for(2s), std::future_status::ready);
}

TEST_F(Streams, WaitsEndWhenTheStreamClosesOrTheWaitIsCancelled) {
  auto s = std::make_unique<EventStream>("s");
  s->emit("session-data", nullptr);
  asio::cancellation_signal signal;
  auto cancelled = wait_for_room(*s, 0, signal.slot());
  auto closed = wait_for_room(*s, 0);
  signal.emit(asio::cancellation_type::terminal);
  ASSERT_EQ(cancelled.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(cancelled.get(), asio::error::operation_aborted);
  EXPECT_EQ(closed.wait_for(100ms), std::future_status::timeout);
  s.reset();  // the producer's session ends
  ASSERT_EQ(closed.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(closed.get(), asio::error::operation_aborted);
  page.release_all();  // bytes released after the stream is gone: nothing to wake
}

TEST_F(Streams, KeptEventsAreNumberedAndReplayedOldestFirst) {
  keep_for_late_listeners("kept-test", 3);
  for (int n = 0; n < 5; ++n) emit("kept-test", n);
  std::vector<std::pair<std::uint64_t, std::int64_t>> replayed;
  replay_kept("kept-test", [&](const OutgoingEvent& e) { replayed.emplace_back(e.kept_seq, e.payload.as_int64()); });
  EXPECT_EQ(replayed, (std::vector<std::pair<std::uint64_t, std::int64_t>>{{3, 2}, {4, 3}, {5, 4}}));
  EXPECT_EQ(page.kept_seqs, (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
  replayed.clear();
  replay_kept("not-kept", [&](const OutgoingEvent& e) { replayed.emplace_back(e.kept_seq, 0); });
  EXPECT_TRUE(replayed.empty());
}

// A recorder's sink refers to the recorder: once replacing the sink has returned, no call of
// the old sink may still be running on another thread, or it would write into a recorder that
// is gone. A sink replaced from inside its own call must not wait for itself.
TEST(EventSink, ReplacingItWaitsForTheCallsAlreadyRunning) {
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> replaced{false};
  std::atomic<bool> replaced_before_the_call_ended{false};
  install_event_sink(PlainEventSink([&, released](std::string_view, const boost::json::value&) {
    entered.set_value();
    released.wait();
    replaced_before_the_call_ended = replaced.load();
  }));
  std::thread emitter([] { emit("sink-test", nullptr); });
  entered.get_future().wait();
  std::atomic<bool> replacing{false};
  std::thread replacer([&] {
    replacing = true;
    install_event_sink(nullptr);
    replaced = true;
  });
  while (!replacing) std::this_thread::yield();
  // Gives a replacement that does not wait the time to return (the check below then fails);
  // one that waits passes however long this takes.
  std::this_thread::sleep_for(20ms);
  release.set_value();
  replacer.join();
  emitter.join();
  EXPECT_TRUE(replaced);
  EXPECT_FALSE(replaced_before_the_call_ended);

  int calls = 0;
  install_event_sink(PlainEventSink([&](std::string_view, const boost::json::value&) {
    ++calls;
    install_event_sink(nullptr);  // returns at once: the call is this thread's own
  }));
  emit("sink-test", nullptr);
  emit("sink-test", nullptr);  // no sink any more
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace marvolt::runtime
