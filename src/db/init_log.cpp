/*
 * Keeps log lines and error lines in two process-wide lists, each behind its own mutex, and hands
 * out copies. An error enters both: bare in one, stamped and marked in the other.
 */
#include "db/init_log.hpp"

#include "db/clock.hpp"
#include "runtime/logging.hpp"

#include <chrono>
#include <cstdio>
#include <mutex>

namespace marvolt::db {
namespace {

struct Lines {
  std::mutex mutex;
  std::vector<std::string> lines;
};

// Never deleted, so the list stays usable while other static objects are destroyed at exit.
Lines& logs() {
  static Lines* l = new Lines();
  return *l;
}

Lines& errors() {
  static Lines* l = new Lines();
  return *l;
}

std::vector<std::string> copy(Lines& l) {
  std::lock_guard lock(l.mutex);
  return l.lines;
}

}  // namespace

void log_db_init(std::string_view message) {
  std::string line = "[" + local_clock_millis(std::chrono::system_clock::now()) + "] ";
  line += message;
  {
    // The inner scope releases the lock before the slower output below.
    auto& l = logs();
    std::lock_guard lock(l.mutex);
    l.lines.push_back(line);
  }
  std::fprintf(stderr, "[db] %s\n", line.c_str());
  logging::app()->info("[db] {}", line);
}

void log_db_init_error(std::string_view message) {
  {
    auto& l = errors();
    std::lock_guard lock(l.mutex);
    l.lines.emplace_back(message);
  }
  log_db_init(std::string("❌ ") + std::string(message));
}

void log_db_init_failure(std::string_view text) {
  // If 缺少必需的表: hosts is already recorded, a failure text containing it is only logged.
  for (const auto& line : init_error_lines()) {
    if (!line.empty() && text.find(line) != std::string_view::npos) {
      log_db_init(std::string("❌ ") + std::string(text));
      return;
    }
  }
  log_db_init_error(text);
}

std::vector<std::string> init_log_lines() { return copy(logs()); }
std::vector<std::string> init_error_lines() { return copy(errors()); }

}  // namespace marvolt::db
