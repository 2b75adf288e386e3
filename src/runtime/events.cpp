#include "runtime/events.hpp"

#include "runtime/logging.hpp"

#include <boost/asio/error.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <thread>
#include <utility>
#include <vector>

namespace marvolt::runtime {

using Completion = std::function<void(boost::system::error_code)>;

namespace detail {

struct Waiter {
  std::uint64_t id;
  std::size_t limit;
  Completion done;  // posts the waiting handler to its executor
};

std::atomic<std::uint64_t> next_stream_id{1};

struct StreamState {
  explicit StreamState(std::string k) : key(std::move(k)) {}
  const std::string key;
  const std::uint64_t id = next_stream_id.fetch_add(1);
  std::atomic<std::size_t> queued{0};
  std::atomic<std::uint64_t> emitted{0};  // the number of the last event
  std::mutex mutex;
  std::vector<Waiter> waiters;  // under mutex
  std::uint64_t next_waiter = 1;
  bool closed = false;
};

}  // namespace detail

namespace {

using detail::StreamState;
using detail::Waiter;

struct Listener {
  std::uint64_t id;
  std::string name;
  std::shared_ptr<EventListener> fn;
};

struct Kept {
  std::size_t limit = 0;
  std::uint64_t next_seq = 1;
  std::deque<std::pair<std::uint64_t, boost::json::value>> events;
};

struct Registry {
  std::mutex mutex;
  std::shared_ptr<const EventSink> sink;
  std::vector<Listener> listeners;
  std::uint64_t next_id = 1;

  // Kept events: appended and handed to the sink under this lock, and replayed under it, so
  // that a page's replay and the live events of the same name never cross.
  std::mutex kept_mutex;
  std::map<std::string, Kept, std::less<>> kept;

  // Pages above their bound, and the streams that wait for them to drain.
  std::mutex room_mutex;
  std::size_t pages_over = 0;
  std::vector<std::weak_ptr<StreamState>> waiting_for_pages;
};

Registry& registry() {
  static Registry* r = new Registry();  // used until the process ends, by any thread
  return *r;
}

std::shared_ptr<const EventSink> current_sink() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.sink;
}

// Sink calls running on this thread: a sink replaced from inside one of its own calls does
// not wait for itself.
thread_local int sink_calls_here = 0;

void call_sink(const EventSink& sink, const OutgoingEvent& event) {
  struct Counted {
    Counted() { ++sink_calls_here; }
    ~Counted() { --sink_calls_here; }
  } counted;
  sink(event);
}

bool pages_have_room() {
  auto& r = registry();
  std::lock_guard lock(r.room_mutex);
  return r.pages_over == 0;
}

// Completes the waiters of `s` that have room now; notes `s` with the pages when it still
// waits for them.
void wake_ready(const std::shared_ptr<StreamState>& s) {
  std::vector<Completion> ready;
  bool waits_for_pages = false;
  {
    std::lock_guard lock(s->mutex);
    if (s->waiters.empty()) return;
    const bool pages_ok = pages_have_room();
    const std::size_t queued = s->queued.load();
    auto it = std::stable_partition(s->waiters.begin(), s->waiters.end(),
                                    [&](const Waiter& w) { return !(pages_ok && queued <= w.limit); });
    for (auto i = it; i != s->waiters.end(); ++i) ready.push_back(std::move(i->done));
    s->waiters.erase(it, s->waiters.end());
    waits_for_pages = !pages_ok && !s->waiters.empty();
  }
  for (auto& done : ready) done({});
  if (waits_for_pages) {
    // Noted under the pages' lock, unless they drained since the look above (then nobody
    // would wake it): look again.
    bool drained = false;
    {
      auto& r = registry();
      std::lock_guard lock(r.room_mutex);
      drained = r.pages_over == 0;
      if (!drained) r.waiting_for_pages.push_back(s);
    }
    if (drained) wake_ready(s);
  }
}

// The bytes of one stream event while a back-end holds its frame.
struct Charged {
  Charged(std::shared_ptr<StreamState> s, std::size_t n) : stream(std::move(s)), bytes(n) {}
  Charged(const Charged&) = delete;
  Charged& operator=(const Charged&) = delete;
  std::shared_ptr<StreamState> stream;
  std::size_t bytes;
  ~Charged() {
    stream->queued.fetch_sub(bytes);
    wake_ready(stream);
  }
};

void send(std::string_view event, const boost::json::value& payload, std::shared_ptr<StreamState> stream) {
  auto& r = registry();
  {
    std::unique_lock kept_lock(r.kept_mutex);
    if (auto it = r.kept.find(event); it != r.kept.end()) {
      Kept& k = it->second;
      const std::uint64_t seq = k.next_seq++;
      k.events.emplace_back(seq, payload);
      while (k.events.size() > k.limit) k.events.pop_front();
      if (auto sink = current_sink()) call_sink(*sink, OutgoingEvent(event, payload, seq, nullptr));
      return;
    }
  }
  // Called outside every lock: a sink may post work that emits again.
  const std::uint64_t number = stream ? stream->emitted.fetch_add(1) + 1 : 0;
  if (auto sink = current_sink()) call_sink(*sink, OutgoingEvent(event, payload, 0, std::move(stream), number));
}

}  // namespace

void detail::cancel_wait(const std::weak_ptr<StreamState>& weak, std::uint64_t id) {
  auto s = weak.lock();
  if (!s) return;
  Completion done;
  {
    std::lock_guard lock(s->mutex);
    auto it = std::find_if(s->waiters.begin(), s->waiters.end(), [id](const Waiter& w) { return w.id == id; });
    if (it == s->waiters.end()) return;
    done = std::move(it->done);
    s->waiters.erase(it);
  }
  done(boost::asio::error::operation_aborted);
}

// ---- ordinary events, listeners -----------------------------------------------------------

void install_event_sink(EventSink sink) {
  auto& r = registry();
  auto next = sink ? std::make_shared<const EventSink>(std::move(sink)) : nullptr;
  std::shared_ptr<const EventSink> replaced;
  {
    std::lock_guard lock(r.mutex);
    replaced = std::exchange(r.sink, std::move(next));
  }
  // Calls of the replaced sink that already hold it run outside every lock; once they have
  // returned, nothing calls it again, so whatever it refers to may go when this returns. Each
  // such call holds a copy, and no new copy can be taken now.
  if (!replaced || sink_calls_here > 0) return;
  while (replaced.use_count() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::atomic_thread_fence(std::memory_order_acquire);  // what those calls wrote is seen here
}

void install_event_sink(PlainEventSink sink) {
  if (!sink) return install_event_sink(nullptr);
  install_event_sink(EventSink([plain = std::move(sink)](const OutgoingEvent& e) { plain(e.event, e.payload); }));
}

void install_event_sink(std::nullptr_t) { install_event_sink(EventSink()); }

void emit(std::string_view event, const boost::json::value& payload) { send(event, payload, nullptr); }

std::uint64_t listen(std::string name, EventListener listener) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  const auto id = r.next_id++;
  r.listeners.push_back({id, std::move(name), std::make_shared<EventListener>(std::move(listener))});
  return id;
}

void unlisten(std::uint64_t id) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase_if(r.listeners, [id](const Listener& l) { return l.id == id; });
}

void deliver_page_emit(std::string_view event, const boost::json::value& payload) {
  std::vector<std::shared_ptr<EventListener>> targets;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    for (const auto& l : r.listeners) {
      if (l.name == event) targets.push_back(l.fn);
    }
  }
  // Called without the lock, so a listener may listen or unlisten.
  for (const auto& fn : targets) (*fn)(payload);
  emit(event, payload);
}

// ---- kept events ------------------------------------------------------------------------

void keep_for_late_listeners(std::string event, std::size_t limit) {
  auto& r = registry();
  std::lock_guard lock(r.kept_mutex);
  r.kept[std::move(event)].limit = std::max<std::size_t>(limit, 1);
}

void replay_kept(std::string_view event, const EventSink& deliver) {
  auto& r = registry();
  std::lock_guard lock(r.kept_mutex);
  auto it = r.kept.find(event);
  if (it == r.kept.end()) return;
  for (const auto& [seq, payload] : it->second.events) deliver(OutgoingEvent(event, payload, seq, nullptr));
}

// ---- streams ----------------------------------------------------------------------------

std::uint64_t OutgoingEvent::stream_id() const { return stream_ ? stream_->id : 0; }

DeliveryHold OutgoingEvent::hold(std::size_t bytes) const {
  if (!stream_) return nullptr;
  stream_->queued.fetch_add(bytes);
  return std::make_shared<const Charged>(stream_, bytes);
}

EventStream::EventStream(std::string key) : state_(std::make_shared<StreamState>(std::move(key))) {}

EventStream::~EventStream() { close(); }

const std::string& EventStream::key() const { return state_->key; }

void EventStream::emit(std::string_view event, const boost::json::value& payload) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return;
  }
  send(event, payload, state_);
}

std::size_t EventStream::queued_bytes() const { return state_->queued.load(); }

DeliveryHold EventStream::hold(std::size_t bytes) {
  state_->queued.fetch_add(bytes);
  return std::make_shared<const Charged>(state_, bytes);
}

bool EventStream::has_room(std::size_t limit) const { return state_->queued.load() <= limit && pages_have_room(); }

void EventStream::close() {
  std::vector<Waiter> waiters;
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    waiters.swap(state_->waiters);
  }
  for (auto& w : waiters) w.done(boost::asio::error::operation_aborted);
}

std::uint64_t EventStream::reserve_wait() {
  std::lock_guard lock(state_->mutex);
  return state_->next_waiter++;
}

void EventStream::start_wait(std::uint64_t id, std::size_t limit, Completion done) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) {
      done(boost::asio::error::operation_aborted);
      return;
    }
    state_->waiters.push_back(Waiter{id, limit, std::move(done)});
  }
  wake_ready(state_);
}

// ---- pages ------------------------------------------------------------------------------

PageGauge::PageGauge(std::size_t bound) : bound_(bound) {}

PageGauge::~PageGauge() { set_queued(0); }

void PageGauge::set_queued(std::size_t bytes) {
  std::vector<std::weak_ptr<StreamState>> to_wake;
  {
    std::lock_guard lock(mutex_);
    const bool over = bytes > bound_;
    if (over == over_) return;
    over_ = over;
    auto& r = registry();
    std::lock_guard room(r.room_mutex);
    if (over) {
      ++r.pages_over;
    } else if (--r.pages_over == 0) {
      to_wake.swap(r.waiting_for_pages);
    }
  }
  for (auto& weak : to_wake) {
    if (auto s = weak.lock()) wake_ready(s);
  }
}

}  // namespace marvolt::runtime
