#pragma once
// The UI thread: the process's first thread, which runs the window event loop (GTK's main
// loop, or the serve back-end's own loop). Window work and the synchronous commands run on
// it one at a time. The active back-end installs the poster at start-up.

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>
#include <type_traits>

namespace marvolt::runtime {

using UiTask = std::move_only_function<void()>;
using UiPoster = std::function<void(UiTask)>;

// Installed once by the back-end that owns the event loop; marks the calling thread as the
// UI thread.
void install_ui_poster(UiPoster poster);

// Runs the task on the UI thread, soon. Before a poster is installed the task runs at once
// on the calling thread (unit tests have no event loop).
void post_ui(UiTask task);

bool on_ui_thread();

// From a coroutine on the runtime: runs `f` on the UI thread and resumes with its result
// on the coroutine's own executor. The runtime thread is not blocked meanwhile.
namespace detail {
template <class R>
struct completion_signature {
  using type = void(R);
};
template <>
struct completion_signature<void> {
  using type = void();
};
}  // namespace detail

template <class F>
boost::asio::awaitable<std::invoke_result_t<F>> run_on_ui(F f) {
  using R = std::invoke_result_t<F>;
  using Signature = typename detail::completion_signature<R>::type;
  // This function is a coroutine itself so that `f` lives in its frame: the initiation runs
  // only when the caller suspends, long after a plain function would have returned.
  auto initiation = [](auto handler, F f) {
    auto work = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
    post_ui([f = std::move(f), handler = std::move(handler), work = std::move(work)]() mutable {
      auto ex = work.get_executor();
      if constexpr (std::is_void_v<R>) {
        f();
        boost::asio::post(ex, [handler = std::move(handler)]() mutable { std::move(handler)(); });
      } else {
        boost::asio::post(ex, [handler = std::move(handler), r = f()]() mutable { std::move(handler)(std::move(r)); });
      }
    });
  };
  if constexpr (std::is_void_v<R>) {
    co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, Signature>(
        initiation, boost::asio::use_awaitable, std::move(f));
  } else {
    co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, Signature>(
        initiation, boost::asio::use_awaitable, std::move(f));
  }
}

}  // namespace marvolt::runtime
