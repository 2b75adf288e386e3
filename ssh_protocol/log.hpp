#pragma once
// Loggers of the SSH library. The library knows nothing of the application, so the
// application hands in its logger factory once at start-up (`set_logger_factory`); until
// then every target logs nowhere. Targets: "vaska", "vaska::cipher", "vaska::ssh_read",
// "vaska::negotiation", "vaska::client::kex", "vaska::kex::dh", "vaska::kex::curve25519",
// "vaska::kex::ecdh_nistp", ... Never log key material, passwords or decrypted payloads.

#include <spdlog/logger.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace vaska::log {

using LoggerFactory = std::function<std::shared_ptr<spdlog::logger>(std::string_view target)>;

// Installs the factory (for example `marvolt::logging::get`). Loggers already handed out
// keep their old sink; call this before the first connection.
void set_logger_factory(LoggerFactory factory);

// The logger of `target`; never null.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// Changes whenever the factory is replaced.
std::uint64_t generation();

// A per-thread cache for hot paths: `static thread_local log::Cache c;
// log::cached(c, "vaska::cipher").debug(...)`. No lock once filled.
struct Cache {
  std::shared_ptr<spdlog::logger> logger;
  std::uint64_t generation = ~std::uint64_t{0};
};
inline spdlog::logger& cached(Cache& cache, std::string_view target) {
  const auto g = generation();
  if (cache.generation != g || !cache.logger) {
    cache.logger = get(target);
    cache.generation = g;
  }
  return *cache.logger;
}

}  // namespace vaska::log
