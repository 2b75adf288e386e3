#pragma once
// The shared task runtime: one io_context run by a pool of threads for everything that
// waits on the network, a child process or a timer, and a thread pool for blocking work.
// Beside the pool, the connection lanes: io_contexts of one thread each, where an SSH
// connection's socket and protocol task run together with its tunnels' relays.
// The UI thread (the process's first thread) is separate: see ui_thread.hpp.

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <string_view>

namespace marvolt::runtime {

// Starts the pool (hardware concurrency, at least 2 threads) and as many lanes. Idempotent.
void start();
// Stops the pool and the lanes and joins their threads. Safe to call more than once.
void stop();

boost::asio::io_context& io();
boost::asio::thread_pool& blocking();

// The lane of a connection, chosen by its identifier: the same key always gives the same
// lane, so the tunnels of a session find its connection's lane by the session's name.
// Everything of one connection on one thread makes each message between its parts (a
// relay's read, the protocol task's write, a window update) a call on that thread; on the
// pool each of them woke another thread. Nothing that blocks may run on a lane.
boost::asio::io_context& connection_lane(std::string_view key);

}  // namespace marvolt::runtime
