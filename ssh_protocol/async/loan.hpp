#pragma once
// Bytes one task lends another for a moment, in place of a copy: a writer lends its buffer
// to the task that consumes it (the session seals channel data straight from the writer's
// buffer) and waits until the consumer is done with it.
//
//   Lender lender;
//   Loan loan = lender.lend(bytes);      // hand `loan` to the consumer
//   bool used = co_await lender.settled();
//
// The consumer reads the bytes at most once, inside Loan::use, under the loan's lock.
// Releasing a Loan without using it (the consumer's queue was dropped, say) gives the bytes
// back, and the lender's wait ends with false. The lender withdraws the bytes when its wait
// is cancelled and when it is destroyed (its coroutine frame too): the withdrawal waits for
// a use in progress on another thread, and from then on the consumer finds nothing to read,
// so the lender's buffer may go at once. Thread-safe.

#include "ssh_protocol/async/notify.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <utility>

namespace vaska::async {

namespace detail {
struct LoanState {
  enum class Stage : std::uint8_t { Lent, Used, Returned };
  std::mutex mutex;
  std::span<const std::uint8_t> bytes;
  Stage stage = Stage::Lent;
  Notify settled;

  // Ends the loan unused (given back or withdrawn); nothing once it has been used.
  void end_unused() {
    {
      std::lock_guard lock(mutex);
      if (stage != Stage::Lent) return;
      stage = Stage::Returned;
      bytes = {};
    }
    settled.notify();
  }
};
}  // namespace detail

// The consumer's end.
class Loan {
 public:
  Loan() = default;
  explicit Loan(std::shared_ptr<detail::LoanState> s, std::size_t size) : s_(std::move(s)), size_(size) {}
  Loan(Loan&& o) noexcept : s_(std::move(o.s_)), size_(std::exchange(o.size_, 0)) {}
  Loan& operator=(Loan&& o) noexcept {
    if (this != &o) {
      give_back();
      s_ = std::move(o.s_);
      size_ = std::exchange(o.size_, 0);
    }
    return *this;
  }
  Loan(const Loan&) = delete;
  Loan& operator=(const Loan&) = delete;
  ~Loan() { give_back(); }

  // The number of bytes lent (fixed when lent; they may have been withdrawn since).
  std::size_t size() const { return size_; }

  // Calls `read(bytes)` with the lent bytes, unless the lender has withdrawn them; `read`
  // must copy what it keeps. True when it was called. The loan ends either way.
  template <class Read>
  bool use(Read&& read) {
    if (!s_) return false;
    auto s = std::move(s_);
    std::unique_lock lock(s->mutex);
    if (s->stage != detail::LoanState::Stage::Lent) return false;
    read(std::as_const(s->bytes));
    s->stage = detail::LoanState::Stage::Used;
    s->bytes = {};
    lock.unlock();
    s->settled.notify();
    return true;
  }

  // Ends the loan unused.
  void give_back() {
    if (auto s = std::move(s_)) s->end_unused();
  }

 private:
  std::shared_ptr<detail::LoanState> s_;
  std::size_t size_ = 0;
};

// The lender's end. One loan at a time.
class Lender {
 public:
  Lender() = default;
  Lender(const Lender&) = delete;
  Lender& operator=(const Lender&) = delete;
  ~Lender() { withdraw(); }

  // Lends `bytes` (withdrawing an earlier loan still out).
  Loan lend(std::span<const std::uint8_t> bytes) {
    withdraw();
    s_ = std::make_shared<detail::LoanState>();
    s_->bytes = bytes;
    return Loan(s_, bytes.size());
  }

  // Waits until the consumer has used the bytes (true) or given them back (false). A
  // cancelled wait withdraws them first: true then only when the use came before.
  asio::awaitable<bool> settled() {
    if (!s_) co_return false;
    for (;;) {
      {
        std::lock_guard lock(s_->mutex);
        if (s_->stage != detail::LoanState::Stage::Lent) co_return s_->stage == detail::LoanState::Stage::Used;
      }
      if (auto woken = co_await s_->settled.wait(); !woken) {
        s_->end_unused();
        std::lock_guard lock(s_->mutex);
        co_return s_->stage == detail::LoanState::Stage::Used;
      }
    }
  }

  // Takes the bytes back unless they are in use (then waits for that use to end); the
  // consumer reads nothing of them afterwards.
  void withdraw() {
    if (auto s = std::move(s_)) s->end_unused();
  }

 private:
  std::shared_ptr<detail::LoanState> s_;
};

}  // namespace vaska::async
