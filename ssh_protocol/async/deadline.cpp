#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "ssh_protocol/async/deadline.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

namespace vaska::async {

asio::awaitable<Woken> ready_or_deadline(Source& source, std::chrono::steady_clock::time_point deadline) {
  if (source.ready()) co_return Woken::Ready;
  Notify wake;
  source.subscribe(wake);
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  timer.async_wait([wake](const error_code& ec) {
    if (!ec) wake.notify();
  });
  const bool woken = co_await wake.wait();
  timer.cancel();
  if (!woken) co_return Woken::Cancelled;
  co_return source.ready() ? Woken::Ready : Woken::Deadline;
}

}  // namespace vaska::async
