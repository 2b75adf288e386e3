/*
 * Waits for sockets, timers and TCP ports from coroutines, each wait bounded by an absolute
 * deadline. A Guard arms a timer beside a pending operation and cancels it at the deadline; the
 * caller then reads the guard's flag to tell a timeout from an ordinary end. reach_server builds
 * on this: it resolves the host once, then probes its addresses in rounds spaced by sleep_until
 * until one accepts. Guard's state has no lock, so coroutine and timer handler must run on the
 * same strand.
 */
#include "sql/net.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <memory>
#include <optional>

namespace marvolt::sql {

namespace asio = boost::asio;
using asio::use_awaitable;

namespace {
// Cancels `target` at the deadline unless the wait ended first. The timer's handler may run
// after the waiting coroutine went on, so what it touches is shared and marked done.
template <class Target>
struct Guard {
  struct State {
    Target* target = nullptr;
    bool expired = false;
  };
  std::shared_ptr<State> state = std::make_shared<State>();
  asio::steady_timer timer;

  Guard(asio::any_io_executor ex, Target& t, Clock::time_point deadline) : timer(ex, deadline) {
    state->target = &t;
    timer.async_wait([s = state](boost::system::error_code ec) {
      // An error code means the timer was cancelled. A null target covers the other case: the
      // timer had fired and its handler was already queued when the guard was destroyed.
      if (ec || !s->target) return;
      s->expired = true;
      s->target->cancel();
    });
  }
  ~Guard() {
    // Cleared before the cancel, because cancelling cannot recall a handler that is already
    // queued.
    state->target = nullptr;
    timer.cancel();
  }
  bool expired() const { return state->expired; }
};
}  // namespace

asio::awaitable<bool> wait_socket(int fd, Wait what, Clock::time_point deadline) {
  auto ex = co_await asio::this_coro::executor;
  if (Clock::now() >= deadline) co_return false;
  asio::posix::stream_descriptor sd(ex, fd);
  bool expired = false;
  {
    Guard<asio::posix::stream_descriptor> guard(ex, sd, deadline);
    boost::system::error_code ec;
    co_await sd.async_wait(what == Wait::Read ? asio::posix::descriptor_base::wait_read
                                              : asio::posix::descriptor_base::wait_write,
                           asio::redirect_error(use_awaitable, ec));
    expired = guard.expired();
  }
  // The descriptor would close fd in its destructor. Releasing it leaves the socket open for the
  // client library that owns it.
  sd.release();
  // Expiry alone decides the result. A wait that ends with an error of its own also gives true, so
  // the caller goes on to use the socket.
  co_return !expired;
}

asio::awaitable<bool> sleep_until(Clock::time_point until, Clock::time_point deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::min(until, deadline));
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
  co_return until < deadline;
}

asio::awaitable<std::expected<Reached, ReachError>> reach_server(std::string host, std::uint16_t port,
                                                                 Clock::time_point deadline, Clock::duration limit) {
  auto ex = co_await asio::this_coro::executor;
  asio::ip::tcp::resolver resolver(ex);
  boost::system::error_code ec;
  asio::ip::tcp::resolver::results_type results;
  bool expired = false;
  {
    Guard<asio::ip::tcp::resolver> guard(ex, resolver, deadline);
    results = co_await resolver.async_resolve(host, std::to_string(port), asio::ip::resolver_base::numeric_service,
                                              asio::redirect_error(use_awaitable, ec));
    expired = guard.expired();
  }
  // Tested before ec, since the guard's cancel also makes the resolve end with an error.
  if (expired) co_return std::unexpected(ReachError{ReachFailure::Timeout, "timeout"});
  if (ec) co_return std::unexpected(ReachError{ReachFailure::Unresolved, ec.message()});

  auto pause = std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(10));
  // With a limit of 30 s the pauses run 10, 20, 40 ms and so on, and level off at 6 s.
  const Clock::duration longest = limit / 5;
  for (;;) {
    Reached reached;
    for (const auto& entry : results) {
      asio::ip::tcp::socket socket(ex);
      bool late = false;
      {
        Guard<asio::ip::tcp::socket> guard(ex, socket, deadline);
        co_await socket.async_connect(entry.endpoint(), asio::redirect_error(use_awaitable, ec));
        late = guard.expired();
      }
      if (late) co_return std::unexpected(ReachError{ReachFailure::Timeout, "timeout"});
      if (!ec) reached.addresses.push_back(entry.endpoint().address().to_string());
    }
    if (!reached.addresses.empty()) co_return reached;
    // Nothing listens (yet): try again after a pause, until the deadline.
    const bool slept = co_await sleep_until(Clock::now() + pause, deadline);
    if (!slept) co_return std::unexpected(ReachError{ReachFailure::Timeout, "timeout"});
    pause = std::min(pause * 2, longest);
  }
}

}  // namespace marvolt::sql
