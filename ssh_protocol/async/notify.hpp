#pragma once
// Notify: the wake-up primitive under every building block of this folder. One waiter at a
// time; notify() from any thread either wakes it or leaves a permit that the next wait takes
// at once (so a notification that races ahead of the wait is never lost). A wait honours
// the cancellation slot of its completion token and completes with operation_aborted then,
// without taking a permit. Copies share one state.

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace vaska::async {

namespace asio = boost::asio;
using boost::system::error_code;

namespace detail {

// A concrete completion handler, wrapped so that completing it posts it to its own executor
// (never inline) and keeps that executor's work count up until then. The handler and its
// work guard share one allocation; completing (or dropping) it frees that.
class Completion {
 public:
  Completion() = default;
  template <class Handler>
  explicit Completion(Handler&& handler) : p_(new Held<std::decay_t<Handler>>(std::forward<Handler>(handler))) {}

  explicit operator bool() const { return p_ != nullptr; }
  // At most once.
  void operator()(error_code ec) { Base::post(std::move(p_), ec); }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void post_self(std::unique_ptr<Base> self, error_code ec) = 0;
    static void post(std::unique_ptr<Base> p, error_code ec) {
      Base* raw = p.get();
      raw->post_self(std::move(p), ec);
    }
  };
  template <class H>
  struct Held final : Base {
    template <class A>
    explicit Held(A&& h)
        : handler(std::forward<A>(h)),
          work(asio::prefer(asio::get_associated_executor(handler, asio::system_executor()),
                            asio::execution::outstanding_work.tracked)) {}
    void post_self(std::unique_ptr<Base> self, error_code ec) override {
      auto w = work;
      asio::post(w, [self = std::move(self), ec]() mutable { std::move(static_cast<Held&>(*self).handler)(ec); });
    }
    H handler;
    std::decay_t<decltype(asio::prefer(asio::get_associated_executor(std::declval<H&>(), asio::system_executor()),
                                       asio::execution::outstanding_work.tracked))>
        work;
  };
  std::unique_ptr<Base> p_;
};

struct NotifyState : std::enable_shared_from_this<NotifyState> {
  struct Waiter {
    std::uint64_t id;
    Completion complete;
  };

  std::mutex mutex;
  bool permit = false;
  std::uint64_t next_id = 0;
  std::optional<Waiter> waiter;

  void notify() {
    std::unique_lock lock(mutex);
    if (!waiter) {
      permit = true;
      return;
    }
    auto w = std::move(*waiter);
    waiter.reset();
    lock.unlock();
    w.complete(error_code{});
  }

  // Takes a stored permit without waiting.
  bool take_permit() {
    std::lock_guard lock(mutex);
    if (!permit) return false;
    permit = false;
    return true;
  }

  void cancel(std::uint64_t id) {
    std::unique_lock lock(mutex);
    if (!waiter || waiter->id != id) return;
    auto w = std::move(*waiter);
    waiter.reset();
    lock.unlock();
    w.complete(error_code(asio::error::operation_aborted));
  }

  template <class Handler2>
  void start_wait(Handler2&& handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    Completion complete(std::forward<Handler2>(handler));
    std::unique_lock lock(mutex);
    if (permit) {
      permit = false;
      lock.unlock();
      complete(error_code{});
      return;
    }
    const auto id = ++next_id;
    if (slot.is_connected()) {
      slot.assign([weak = std::weak_ptr<NotifyState>(shared_from_this()), id](asio::cancellation_type) {
        if (auto self = weak.lock()) self->cancel(id);
      });
    }
    waiter.emplace(Waiter{id, std::move(complete)});
  }
};

}  // namespace detail

class Notify {
 public:
  Notify() : state_(std::make_shared<detail::NotifyState>()) {}

  void notify() const { state_->notify(); }

  template <class Token>
  auto async_wait(Token&& token) const {
    return asio::async_initiate<Token, void(error_code)>(
        [](auto handler, std::shared_ptr<detail::NotifyState> st) { st->start_wait(std::move(handler)); }, token,
        state_);
  }

  // True when notified, false when the wait was cancelled.
  asio::awaitable<bool> wait() const {
    // A stored permit completes at once, without a trip through the executor.
    if (state_->take_permit()) co_return true;
    auto [ec] = co_await async_wait(asio::as_tuple(asio::use_awaitable));
    co_return !ec;
  }

  const void* identity() const { return state_.get(); }
  friend bool operator==(const Notify& a, const Notify& b) { return a.state_ == b.state_; }

 private:
  std::shared_ptr<detail::NotifyState> state_;
};

// Something a Select can wait on (queues, timers). `ready()` must be cheap and must stay
// true until the ready item is taken; `subscribe` arranges one notify() when the source
// becomes ready (at once when it already is). A deadline makes the source ready by time.
class Source {
 public:
  virtual ~Source() = default;
  virtual bool ready() const = 0;
  virtual void subscribe(const Notify& n) = 0;
  virtual std::optional<std::chrono::steady_clock::time_point> deadline() const { return std::nullopt; }
};

}  // namespace vaska::async
