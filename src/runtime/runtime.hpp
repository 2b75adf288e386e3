#pragma once
// The shared task runtime: one io_context run by a pool of threads for everything that
// waits on the network, a child process or a timer, and a thread pool for blocking work.
// Beside the pool, the connection lanes: io_contexts of one thread each, where an SSH
// connection's socket and protocol task run together with its tunnels' relays.
// The UI thread (the process's first thread) is separate: see ui_thread.hpp.

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace marvolt::runtime {

// Starts the pool (hardware concurrency, at least 2 threads) and as many lanes. Idempotent.
void start();
// Stops the pool and the lanes and joins their threads. Safe to call more than once.
void stop();

boost::asio::io_context& io();
boost::asio::thread_pool& blocking();

// The lane of a connection, by its identifier: the lane a LaneLease holds for the key, or
// else one chosen by the key's hash. The tunnels of a session find its connection's lane by
// the session's name this way. Everything of one connection on one thread makes each
// message between its parts (a relay's read, the protocol task's write, a window update) a
// call on that thread; on the pool each of them woke another thread. Nothing that blocks
// may run on a lane.
boost::asio::io_context& connection_lane(std::string_view key);

// Holds a lane for a connection while it lives: the key's lane when another lease holds
// one for it already, else the lane the fewest leases hold, so that busy connections share
// a thread only when there are more of them than lanes.
class LaneLease {
 public:
  explicit LaneLease(std::string key);
  ~LaneLease();
  LaneLease(const LaneLease&) = delete;
  LaneLease& operator=(const LaneLease&) = delete;
  boost::asio::io_context& lane() const;

 private:
  std::string key_;
  std::size_t index_;
};

}  // namespace marvolt::runtime
