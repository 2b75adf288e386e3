#pragma once
// A wait with a time limit inside a coroutine: the operation and a timer race; the first to
// finish decides and the other is cancelled. Nothing means the limit came first.
//
// The race runs on a strand of its own. The runtime's executor is run by several threads,
// and a group of parallel operations signals cancellation from the thread that launches it
// when one of them finished during the launch; without a strand the others may finish on
// other threads meanwhile, the waiting coroutine resumes and frees what the signal is about
// to reach (the timer, a socket, the operation's own frame). On the strand the launch, every
// completion and every cancellation follow one another. Parallel groups elsewhere use the
// same form: `on_own_strand`.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <optional>
#include <utility>
#include <variant>

namespace marvolt::session::ssh {

// Runs `op` to its end on a new strand of the current executor and resumes the caller on its
// own executor with the result (an exception of `op` comes back as it was).
template <class T>
boost::asio::awaitable<T> on_own_strand(boost::asio::awaitable<T> op) {
  auto strand = boost::asio::make_strand(co_await boost::asio::this_coro::executor);
  co_return co_await boost::asio::co_spawn(strand, std::move(op), boost::asio::use_awaitable);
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
  co_return co_await on_own_strand(std::move(raced));
}

}  // namespace marvolt::session::ssh
