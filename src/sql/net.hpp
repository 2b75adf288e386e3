#pragma once
// Waiting on the client libraries' sockets from a coroutine, under a deadline, and reaching a
// server's port before a client library connects to it. Every coroutine here runs on the one
// strand of its SQL command (see on_strand), which also runs the timers that end the waits.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace marvolt::sql {

using Clock = std::chrono::steady_clock;

enum class Wait { Read, Write };

// True once the socket is ready, false when the deadline came first.
boost::asio::awaitable<bool> wait_socket(int fd, Wait what, Clock::time_point deadline);
// Sleeps until `until`, at the latest `deadline`; false when the deadline ended it.
boost::asio::awaitable<bool> sleep_until(Clock::time_point until, Clock::time_point deadline);

// The addresses of `host` whose `port` accepts a TCP connection, as texts ("127.0.0.1"). A
// refused connection is tried again after a pause that starts at 10 ms and doubles, at most
// a fifth of `limit`, until the deadline. Errors: "timeout" when the deadline passes, else
// the resolver's text.
struct Reached {
  std::vector<std::string> addresses;
};
enum class ReachFailure { Timeout, Unresolved };
struct ReachError {
  ReachFailure failure;
  std::string text;
};
boost::asio::awaitable<std::expected<Reached, ReachError>> reach_server(std::string host, std::uint16_t port,
                                                                        Clock::time_point deadline,
                                                                        Clock::duration limit);

// Runs `op` on a new strand of the runtime and resumes the caller with its result.
template <class T>
boost::asio::awaitable<T> on_strand(boost::asio::awaitable<T> op);

}  // namespace marvolt::sql

#include "runtime/runtime.hpp"

namespace marvolt::sql {
template <class T>
boost::asio::awaitable<T> on_strand(boost::asio::awaitable<T> op) {
  auto strand = boost::asio::make_strand(runtime::io());
  co_return co_await boost::asio::co_spawn(strand, std::move(op), boost::asio::use_awaitable);
}
}  // namespace marvolt::sql
