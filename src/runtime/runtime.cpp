#include "runtime/runtime.hpp"

#include <boost/asio/executor_work_guard.hpp>

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace marvolt::runtime {
namespace {

struct Runtime {
  boost::asio::io_context io;
  boost::asio::thread_pool blocking{std::max(2u, std::thread::hardware_concurrency())};
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard;
  std::vector<std::thread> threads;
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
  const unsigned n = std::max(2u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < n; ++i) rt.threads.emplace_back([&rt] { rt.io.run(); });
}

void stop() {
  auto& rt = instance();
  std::lock_guard lock(rt.mutex);
  if (rt.threads.empty()) return;
  rt.guard.reset();
  rt.io.stop();
  for (auto& t : rt.threads) t.join();
  rt.threads.clear();
  rt.io.restart();
}

boost::asio::io_context& io() { return instance().io; }
boost::asio::thread_pool& blocking() { return instance().blocking; }

}  // namespace marvolt::runtime
