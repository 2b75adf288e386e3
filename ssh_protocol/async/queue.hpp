#pragma once
// Multi-producer queues, bounded or unbounded, closable from either end.
//
//   auto [tx, rx] = bounded<T>(10);   // or unbounded<T>()
//   co_await tx.send(v)   waits while the queue is full; false when the receiver is gone
//   tx.try_send(v)        never waits: Sent, Full or Closed
//   co_await rx.recv()    waits while the queue is empty; nothing once every Sender is
//                         released (or the receiver closed) and the queue is drained
//   rx.try_recv()         never waits
//   rx.close()            senders see the queue closed from now on; items already queued
//                         stay readable. Releasing the Receiver closes and drops them.
//
// Senders are counted: copying a Sender adds one, releasing it takes one away; the last one
// ends the queue for the receiver after the queued items. Everything is thread-safe; waits
// honour cancellation (a cancelled send drops its value, a cancelled recv returns nothing).

#include "ssh_protocol/async/notify.hpp"

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace vaska::async {

enum class TrySend { Sent, Full, Closed };

namespace detail {

inline void subscribe_once(std::vector<Notify>& list, const Notify& n) {
  for (const auto& x : list)
    if (x == n) return;
  list.push_back(n);
}
inline void notify_all(std::vector<Notify>& list) {
  auto taken = std::move(list);
  list.clear();
  for (auto& n : taken) n.notify();
}

template <class T>
struct QueueState {
  std::mutex mutex;
  std::deque<T> items;
  std::size_t capacity = 0;  // 0: unbounded
  std::size_t senders = 0;
  bool receiver_closed = false;
  std::vector<Notify> receive_waiters;
  std::vector<Notify> send_waiters;

  bool ended_locked() const { return items.empty() && (senders == 0 || receiver_closed); }
  bool readable_locked() const { return !items.empty() || senders == 0 || receiver_closed; }
};

}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::QueueState<T>> s) : s_(std::move(s)) {
    std::lock_guard lock(s_->mutex);
    ++s_->senders;
  }
  Sender(const Sender& o) : s_(o.s_) {
    if (s_) {
      std::lock_guard lock(s_->mutex);
      ++s_->senders;
    }
  }
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() { reset(); }

  void reset() {
    if (!s_) return;
    std::unique_lock lock(s_->mutex);
    if (--s_->senders == 0) {
      std::vector<Notify> wake = std::move(s_->receive_waiters);
      s_->receive_waiters.clear();
      lock.unlock();
      for (auto& n : wake) n.notify();
    }
    s_.reset();
  }

  explicit operator bool() const { return static_cast<bool>(s_); }

  TrySend try_send(T value) {
    if (!s_) return TrySend::Closed;
    std::unique_lock lock(s_->mutex);
    if (s_->receiver_closed) return TrySend::Closed;
    if (s_->capacity != 0 && s_->items.size() >= s_->capacity) return TrySend::Full;
    s_->items.push_back(std::move(value));
    auto wake = std::move(s_->receive_waiters);
    s_->receive_waiters.clear();
    lock.unlock();
    for (auto& n : wake) n.notify();
    return TrySend::Sent;
  }

  // As try_send, but `merge(last_queued, value)` may fold the value into the item at the
  // back of the queue instead (returning true when it did).
  template <class Merge>
  TrySend try_send_merge(T value, Merge&& merge) {
    if (!s_) return TrySend::Closed;
    std::unique_lock lock(s_->mutex);
    if (s_->receiver_closed) return TrySend::Closed;
    if (!s_->items.empty() && merge(s_->items.back(), value)) return TrySend::Sent;
    if (s_->capacity != 0 && s_->items.size() >= s_->capacity) return TrySend::Full;
    s_->items.push_back(std::move(value));
    auto wake = std::move(s_->receive_waiters);
    s_->receive_waiters.clear();
    lock.unlock();
    for (auto& n : wake) n.notify();
    return TrySend::Sent;
  }

  // As try_send_merge, but the value is only made (by `make()`) when `merge(back)` does not
  // take what it stands for into the item at the back of the queue: merging then costs no
  // value at all.
  template <class Merge, class Make>
  TrySend try_merge_or_send(Merge&& merge, Make&& make) {
    if (!s_) return TrySend::Closed;
    std::unique_lock lock(s_->mutex);
    if (s_->receiver_closed) return TrySend::Closed;
    if (!s_->items.empty() && merge(s_->items.back())) return TrySend::Sent;
    if (s_->capacity != 0 && s_->items.size() >= s_->capacity) return TrySend::Full;
    s_->items.push_back(make());
    auto wake = std::move(s_->receive_waiters);
    s_->receive_waiters.clear();
    lock.unlock();
    for (auto& n : wake) n.notify();
    return TrySend::Sent;
  }

  // Waits for room. False (value dropped) when the receiver is gone or the wait was
  // cancelled.
  asio::awaitable<bool> send(T value) {
    if (!s_) co_return false;
    std::optional<Notify> n;  // made only when the queue is full: most sends never wait
    for (;;) {
      {
        std::unique_lock lock(s_->mutex);
        if (s_->receiver_closed) co_return false;
        if (s_->capacity == 0 || s_->items.size() < s_->capacity) {
          s_->items.push_back(std::move(value));
          auto wake = std::move(s_->receive_waiters);
          s_->receive_waiters.clear();
          lock.unlock();
          for (auto& w : wake) w.notify();
          co_return true;
        }
        if (!n) n.emplace();
        detail::subscribe_once(s_->send_waiters, *n);
      }
      if (auto woken = co_await n->wait(); !woken) co_return false;
    }
  }

  // The receiver has closed or gone.
  bool is_closed() const {
    if (!s_) return true;
    std::lock_guard lock(s_->mutex);
    return s_->receiver_closed;
  }

  // Waits until the receiver closes (for owners that must notice a consumer leaving).
  asio::awaitable<void> closed() {
    if (!s_) co_return;
    Notify n;
    for (;;) {
      {
        std::lock_guard lock(s_->mutex);
        if (s_->receiver_closed) co_return;
        detail::subscribe_once(s_->send_waiters, n);
      }
      if (auto woken = co_await n.wait(); !woken) co_return;
    }
  }

  bool same_queue(const Sender& o) const { return s_ == o.s_; }
  // Names the queue, the same for its senders and its receiver; valid while one of them
  // holds it (a queue that is gone may leave its name to a new one).
  const void* queue_identity() const noexcept { return s_.get(); }

 private:
  std::shared_ptr<detail::QueueState<T>> s_;
};

template <class T>
class Receiver final : public Source {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::QueueState<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&& o) noexcept : s_(std::move(o.s_)) {}
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      drop();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() override { drop(); }

  explicit operator bool() const { return static_cast<bool>(s_); }
  // See Sender::queue_identity.
  const void* queue_identity() const noexcept { return s_.get(); }

  std::optional<T> try_recv() {
    if (!s_) return std::nullopt;
    std::unique_lock lock(s_->mutex);
    if (s_->items.empty()) return std::nullopt;
    T v = std::move(s_->items.front());
    s_->items.pop_front();
    auto wake = std::move(s_->send_waiters);
    s_->send_waiters.clear();
    lock.unlock();
    for (auto& n : wake) n.notify();
    return v;
  }

  asio::awaitable<std::optional<T>> recv() {
    if (!s_) co_return std::nullopt;
    std::optional<Notify> n;  // made only when the queue is empty
    for (;;) {
      {
        std::unique_lock lock(s_->mutex);
        if (!s_->items.empty()) {
          T v = std::move(s_->items.front());
          s_->items.pop_front();
          auto wake = std::move(s_->send_waiters);
          s_->send_waiters.clear();
          lock.unlock();
          for (auto& w : wake) w.notify();
          co_return std::optional<T>(std::move(v));
        }
        if (s_->senders == 0 || s_->receiver_closed) co_return std::nullopt;
        if (!n) n.emplace();
        detail::subscribe_once(s_->receive_waiters, *n);
      }
      if (auto woken = co_await n->wait(); !woken) co_return std::nullopt;
    }
  }

  // No item now and none can come.
  bool is_terminated() const {
    if (!s_) return true;
    std::lock_guard lock(s_->mutex);
    return s_->ended_locked();
  }

  std::size_t size() const {
    if (!s_) return 0;
    std::lock_guard lock(s_->mutex);
    return s_->items.size();
  }

  // Senders see the queue closed; queued items stay readable, and a waiting recv() ends
  // once they are taken.
  void close() {
    if (!s_) return;
    std::unique_lock lock(s_->mutex);
    s_->receiver_closed = true;
    auto wake = std::move(s_->send_waiters);
    s_->send_waiters.clear();
    auto wake_rx = std::move(s_->receive_waiters);
    s_->receive_waiters.clear();
    lock.unlock();
    for (auto& n : wake) n.notify();
    for (auto& n : wake_rx) n.notify();
  }

  // Source: ready when an item waits or the queue has ended.
  bool ready() const override {
    if (!s_) return false;
    std::lock_guard lock(s_->mutex);
    return s_->readable_locked();
  }
  void subscribe(const Notify& n) override {
    if (!s_) return;
    std::unique_lock lock(s_->mutex);
    if (s_->readable_locked()) {
      lock.unlock();
      n.notify();
      return;
    }
    detail::subscribe_once(s_->receive_waiters, n);
  }

 private:
  void drop() {
    if (!s_) return;
    std::deque<T> dropped;
    {
      std::unique_lock lock(s_->mutex);
      s_->receiver_closed = true;
      dropped.swap(s_->items);
      auto wake = std::move(s_->send_waiters);
      s_->send_waiters.clear();
      lock.unlock();
      for (auto& n : wake) n.notify();
    }
    s_.reset();
  }

  std::shared_ptr<detail::QueueState<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> bounded(std::size_t capacity) {
  auto s = std::make_shared<detail::QueueState<T>>();
  s->capacity = capacity == 0 ? 1 : capacity;
  return {Sender<T>(s), Receiver<T>(s)};
}

template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded() {
  auto s = std::make_shared<detail::QueueState<T>>();
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace vaska::async
