/*
 * Sleeps on a steady_timer until the deadline and checks it again after waking, so a deadline
 * moved later lengthens the wait.
 */
#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "ssh_protocol/async/timer.hpp"

#include <boost/asio/this_coro.hpp>

namespace vaska::async {

asio::awaitable<bool> Timer::wait() {
  asio::steady_timer t(co_await asio::this_coro::executor);
  for (;;) {
    if (ready()) co_return true;
    t.expires_at(deadline_ ? *deadline_ : Clock::time_point::max());
    auto [ec] = co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return false;
  }
}

}  // namespace vaska::async
