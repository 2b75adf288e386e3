#pragma once
// Serial executors: executors that run their handlers one at a time.

#include <boost/asio/any_io_executor.hpp>

namespace vaska::async {

namespace asio = boost::asio;

// True when `ex` runs its handlers one at a time by itself: an io_context made for one
// thread (a concurrency hint of 1), or a strand.
bool is_serial(const asio::any_io_executor& ex);

// `ex` itself when it is serial, else a new strand over it. The strand is made over the
// concrete io_context executor when `ex` holds one: such a strand fits in an
// any_io_executor's own storage, so copying it (as each operation and completion does, and
// each work-tracking `prefer` on it) allocates nothing, where a strand over an
// any_io_executor is allocated anew at every copy.
asio::any_io_executor serial_executor(const asio::any_io_executor& ex);

}  // namespace vaska::async
