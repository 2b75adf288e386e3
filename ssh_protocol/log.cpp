#include "ssh_protocol/log.hpp"

#include <spdlog/sinks/null_sink.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

namespace vaska::log {
namespace {

std::atomic<std::uint64_t> g_generation{0};

struct State {
  std::mutex mutex;
  LoggerFactory factory;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

State& state() {
  static State* s = new State();  // never destroyed: loggers may be used during exit
  return *s;
}

}  // namespace

void set_logger_factory(LoggerFactory factory) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.factory = std::move(factory);
  s.loggers.clear();
  g_generation.fetch_add(1, std::memory_order_release);
}

std::uint64_t generation() { return g_generation.load(std::memory_order_acquire); }

std::shared_ptr<spdlog::logger> get(std::string_view target) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (auto it = s.loggers.find(target); it != s.loggers.end()) return it->second;
  std::shared_ptr<spdlog::logger> logger;
  if (s.factory) logger = s.factory(target);
  if (!logger) {
    logger = std::make_shared<spdlog::logger>(std::string(target), std::make_shared<spdlog::sinks::null_sink_mt>());
    logger->set_level(spdlog::level::warn);
  }
  s.loggers.emplace(std::string(target), logger);
  return logger;
}

}  // namespace vaska::log
