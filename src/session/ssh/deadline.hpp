#pragma once
// A wait with a time limit inside a coroutine: the operation and a timer race; the first to
// finish decides and the other is cancelled. Nothing means the limit came first.
//
// The race runs on a serial executor: the caller's when it runs one handler at a time (a
// connection's lane, a strand), else a strand of its own. The runtime's executor is run by
// several threads, and a group of parallel operations signals cancellation from the thread
// that launches it when one of them finished during the launch; without a strand the
// others may finish on other threads meanwhile, the waiting coroutine resumes and frees
// what the signal is about to reach (the timer, a socket, the operation's own frame). On a
// serial executor the launch, every completion and every cancellation follow one another.
// Parallel groups elsewhere use the same form: `on_serial_executor`.

#include "ssh_protocol/async/serial.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

namespace marvolt::session::ssh {

namespace deadline_detail {
// What a cancellation from outside needs on its way onto the strand: it outlives both the
// waiting coroutine and the spawned one, and `done` (read and written on the strand only)
// stops a late signal.
struct StrandForward {
  boost::asio::cancellation_signal signal;
  bool done = false;
};

template <class T>
boost::asio::awaitable<T> run_then_mark(std::shared_ptr<StrandForward> forward, boost::asio::awaitable<T> op) {
  struct Mark {
    StrandForward* f;
    ~Mark() { f->done = true; }
  } mark{forward.get()};
  co_return co_await std::move(op);
}

template <class Strand>
struct ForwardCancel {
  ForwardCancel(std::shared_ptr<StrandForward> f, Strand s) : forward(std::move(f)), strand(std::move(s)) {}
  std::shared_ptr<StrandForward> forward;
  Strand strand;
  void operator()(boost::asio::cancellation_type_t type) const {
    boost::asio::post(strand, [f = forward, type] {
      if (!f->done) f->signal.emit(type);
    });
  }
};
}  // namespace deadline_detail

// Runs `op` to its end on `ex` (a strand, or an io_context of one thread: something that runs
// its handlers one at a time) and resumes the caller on its own executor with the result (an
// exception of `op` comes back as it was). A cancellation of the caller is posted onto `ex`
// and reaches `op` there (co_spawn's own forwarding would post a pointer into state that may
// be gone by the time it runs).
template <class Executor, class T>
boost::asio::awaitable<T> run_on(Executor ex, boost::asio::awaitable<T> op) {
  auto forward = std::make_shared<deadline_detail::StrandForward>();
  auto state = co_await boost::asio::this_coro::cancellation_state;
  if (state.slot().is_connected())
    state.slot().template emplace<deadline_detail::ForwardCancel<Executor>>(forward, ex);
  auto marked = deadline_detail::run_then_mark(forward, std::move(op));
  auto slot = forward->signal.slot();
  auto spawned = boost::asio::co_spawn(ex, std::move(marked), boost::asio::bind_cancellation_slot(slot, boost::asio::use_awaitable));
  co_return co_await std::move(spawned);
}

// `op` on a serial executor, as run_on does it: the current executor when it runs one handler
// at a time already (a lane, a strand), else a new strand of it.
template <class T>
boost::asio::awaitable<T> on_serial_executor(boost::asio::awaitable<T> op) {
  auto serial = vaska::async::serial_executor(co_await boost::asio::this_coro::executor);
  auto running = run_on(std::move(serial), std::move(op));
  co_return co_await std::move(running);
}

namespace deadline_detail {
// Runs on the strand: the timer is made with it, and `op`, spawned by the operator below,
// completes through it.
template <class T>
boost::asio::awaitable<std::optional<T>> race(std::chrono::steady_clock::duration limit, boost::asio::awaitable<T> op) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
  auto expired = timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  auto first = co_await (std::move(op) || std::move(expired));
  if (first.index() == 0) co_return std::optional<T>(std::move(std::get<0>(first)));
  co_return std::nullopt;
}
}  // namespace deadline_detail

template <class T>
boost::asio::awaitable<std::optional<T>> within(std::chrono::steady_clock::duration limit, boost::asio::awaitable<T> op) {
  auto raced = deadline_detail::race(limit, std::move(op));
  co_return co_await on_serial_executor(std::move(raced));
}

}  // namespace marvolt::session::ssh
