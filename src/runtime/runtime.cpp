/*
 * Owns the worker threads: one io_context run by a pool, a separate pool for blocking work, and
 * the lanes, io_contexts with one thread each. start() gives each context a work guard before its
 * threads; stop() joins them and leaves the contexts ready for another start. Leases are counted
 * under their own mutex, and connection_lane reads the same table, so a lookup by name agrees with
 * the leases.
 */
#include "runtime/runtime.hpp"

#include <boost/asio/executor_work_guard.hpp>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace marvolt::runtime {
namespace {

using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

unsigned pool_size() { return std::max(2u, std::thread::hardware_concurrency()); }

struct Lane {
  boost::asio::io_context io{1};  // one thread: posts from that thread stay on it
  std::optional<WorkGuard> guard;
  std::thread thread;
};

struct Runtime {
  Runtime() {
    for (unsigned i = 0; i < pool_size(); ++i) lanes.push_back(std::make_unique<Lane>());
    leases_per_lane.assign(lanes.size(), 0);
  }
  boost::asio::io_context io;
  boost::asio::thread_pool blocking{pool_size()};
  std::optional<WorkGuard> guard;
  std::vector<std::thread> threads;
  std::vector<std::unique_ptr<Lane>> lanes;  // fixed once made: read unlocked
  std::mutex mutex;
  // The leased lanes: a key's lane index and how many leases hold it; the leases per lane.
  std::mutex lease_mutex;
  std::map<std::string, std::pair<std::size_t, std::size_t>, std::less<>> leases;
  std::vector<std::size_t> leases_per_lane;
};

Runtime& instance() {
  static Runtime* rt = new Runtime();  // lives to the end of the process
  return *rt;
}

}  // namespace

void start() {
  auto& rt = instance();
  std::lock_guard lock(rt.mutex);
  if (!rt.threads.empty()) return;
  // Without the guard, run() returns as soon as no work is left, and idle threads would end before
  // the first post.
  rt.guard.emplace(rt.io.get_executor());
  for (unsigned i = 0; i < pool_size(); ++i) rt.threads.emplace_back([&rt] { rt.io.run(); });
  for (auto& lane : rt.lanes) {
    lane->guard.emplace(lane->io.get_executor());
    lane->thread = std::thread([io = &lane->io] { io->run(); });
  }
}

void stop() {
  auto& rt = instance();
  std::lock_guard lock(rt.mutex);
  if (rt.threads.empty()) return;
  rt.guard.reset();
  // Handlers still queued are not drained: run() returns as soon as it can, and they stay in the
  // context.
  rt.io.stop();
  for (auto& lane : rt.lanes) {
    lane->guard.reset();
    lane->io.stop();
  }
  // Joined with rt.mutex held, so no handler on these threads may call start() or stop().
  for (auto& t : rt.threads) t.join();
  rt.threads.clear();
  for (auto& lane : rt.lanes) {
    lane->thread.join();
    // A stopped context returns from run() at once until it is restarted, and restart() is allowed
    // only when no run() is active, hence after the join.
    lane->io.restart();
  }
  rt.io.restart();
}

boost::asio::io_context& io() { return instance().io; }
boost::asio::thread_pool& blocking() { return instance().blocking; }

boost::asio::io_context& connection_lane(std::string_view key) {
  auto& rt = instance();
  {
    std::lock_guard lock(rt.lease_mutex);
    if (auto it = rt.leases.find(key); it != rt.leases.end()) return rt.lanes[it->second.first]->io;
  }
  // Without a lease the hash ignores load, so a later lease of this key may get a different lane.
  return rt.lanes[std::hash<std::string_view>{}(key) % rt.lanes.size()]->io;
}

LaneLease::LaneLease(std::string key) : key_(std::move(key)) {
  auto& rt = instance();
  std::lock_guard lock(rt.lease_mutex);
  auto it = rt.leases.find(key_);
  if (it == rt.leases.end()) {
    // The first of equal counts wins: with {1, 0, 0} a new key gets index 1.
    const auto least = std::min_element(rt.leases_per_lane.begin(), rt.leases_per_lane.end());
    it = rt.leases.emplace(key_, std::pair<std::size_t, std::size_t>{
                                     static_cast<std::size_t>(least - rt.leases_per_lane.begin()), 0})
             .first;
  }
  index_ = it->second.first;
  ++it->second.second;
  ++rt.leases_per_lane[index_];
}

LaneLease::~LaneLease() {
  auto& rt = instance();
  std::lock_guard lock(rt.lease_mutex);
  --rt.leases_per_lane[index_];
  // The last lease of a key removes its entry, so the key's next lease chooses a lane afresh.
  if (auto it = rt.leases.find(key_); it != rt.leases.end() && --it->second.second == 0) rt.leases.erase(it);
}

boost::asio::io_context& LaneLease::lane() const { return instance().lanes[index_]->io; }

}  // namespace marvolt::runtime
