#include "runtime/runtime.hpp"

#include <boost/asio/executor_work_guard.hpp>

#include <algorithm>
#include <functional>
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
  }
  boost::asio::io_context io;
  boost::asio::thread_pool blocking{pool_size()};
  std::optional<WorkGuard> guard;
  std::vector<std::thread> threads;
  std::vector<std::unique_ptr<Lane>> lanes;  // fixed once made: lane() reads it unlocked
  std::mutex mutex;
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
  rt.io.stop();
  for (auto& lane : rt.lanes) {
    lane->guard.reset();
    lane->io.stop();
  }
  for (auto& t : rt.threads) t.join();
  rt.threads.clear();
  for (auto& lane : rt.lanes) {
    lane->thread.join();
    lane->io.restart();
  }
  rt.io.restart();
}

boost::asio::io_context& io() { return instance().io; }
boost::asio::thread_pool& blocking() { return instance().blocking; }

boost::asio::io_context& connection_lane(std::string_view key) {
  auto& lanes = instance().lanes;
  return lanes[std::hash<std::string_view>{}(key) % lanes.size()]->io;
}

}  // namespace marvolt::runtime
