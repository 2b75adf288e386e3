#pragma once
// The shared task runtime: one io_context run by a pool of threads for everything that
// waits on the network, a child process or a timer, and a thread pool for blocking work.
// The UI thread (the process's first thread) is separate: see ui_thread.hpp.

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

namespace marvolt::runtime {

// Starts the pool (hardware concurrency, at least 2 threads). Idempotent.
void start();
// Stops the pool and joins its threads. Safe to call more than once.
void stop();

boost::asio::io_context& io();
boost::asio::thread_pool& blocking();

}  // namespace marvolt::runtime
