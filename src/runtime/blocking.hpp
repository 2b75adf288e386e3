#pragma once
// Blocking work from a coroutine: the work runs on the runtime's pool for blocking work and
// the coroutine resumes on its own executor with the result.

#include "runtime/runtime.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <expected>
#include <memory>
#include <atomic>
#include <string>
#include <type_traits>

namespace marvolt::runtime {

namespace detail {
template <class F>
struct BlockingCall {
  static constexpr bool stoppable = std::is_invocable_v<F&, const std::atomic<bool>&>;
  using R =
      std::conditional_t<stoppable, std::invoke_result<F&, const std::atomic<bool>&>, std::invoke_result<F&>>::type;
};
}  // namespace detail

// Runs `f` on the pool for blocking work. An exception escaping `f` (the worker failing)
// comes back as the error text. When `f` takes a `const std::atomic<bool>&` (a stop flag),
// cancelling the awaiting operation (a deadline raced with `||`, a cancellation slot) sets
// it: work that reads the flag ends early, and the coroutine resumes once it has ended.
template <class F>
boost::asio::awaitable<std::expected<typename detail::BlockingCall<F>::R, std::string>> run_blocking(F f) {
  using Call = detail::BlockingCall<F>;
  using R = typename Call::R;
  using Result = std::expected<R, std::string>;
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(Result)>(
      [](auto handler, F f) {
        auto work = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
        auto stop = std::make_shared<std::atomic<bool>>(false);
        if constexpr (Call::stoppable) {
          // The slot's owner drops this handler; a stop requested after the work ended is
          // harmless, so the slot is never cleared from the worker's side.
          auto slot = boost::asio::get_associated_cancellation_slot(handler);
          if (slot.is_connected()) slot.assign([stop](boost::asio::cancellation_type) { stop->store(true); });
        }
        boost::asio::post(runtime::blocking(), [f = std::move(f), handler = std::move(handler), work = std::move(work),
                                                stop]() mutable {
          Result result = [&]() -> Result {
            try {
              if constexpr (std::is_void_v<R>) {
                if constexpr (Call::stoppable) f(*stop);
                else f();
                return {};
              } else {
                if constexpr (Call::stoppable) return f(*stop);
                else return f();
              }
            } catch (const std::exception& e) {
              return std::unexpected(std::string(e.what()));
            } catch (...) {
              return std::unexpected(std::string("unknown exception"));
            }
          }();
          auto ex = work.get_executor();
          boost::asio::post(ex, [handler = std::move(handler), result = std::move(result)]() mutable {
            std::move(handler)(std::move(result));
          });
        });
      },
      boost::asio::use_awaitable, std::move(f));
}

}  // namespace marvolt::runtime
