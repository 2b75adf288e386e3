#include "runtime/logging.hpp"

#include "runtime/app_paths.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include <map>
#include <mutex>
#include <string>

#include <sys/stat.h>

namespace marvolt::logging {
namespace {

// spdlog names levels in lower case; the log layout wants them in capitals.
class UpperLevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    static constexpr std::string_view kNames[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "ERROR", "OFF"};
    const auto name = kNames[static_cast<int>(msg.level)];
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<UpperLevelFlag>(); }
};

struct State {
  std::mutex mutex;
  spdlog::sink_ptr sink = std::make_shared<spdlog::sinks::null_sink_mt>();
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  bool initialised = false;
};

State& state() {
  static State* s = new State();
  return *s;
}

bool starts_with_target(std::string_view target, std::string_view root) {
  return target == root || (target.size() > root.size() + 1 && target.starts_with(root) &&
                            target.substr(root.size(), 2) == "::");
}

}  // namespace

spdlog::level::level_enum default_level(std::string_view target) {
  for (std::string_view quiet : {"vaska", "http_client", "websocket"}) {
    if (starts_with_target(target, quiet)) return spdlog::level::warn;
  }
  return spdlog::level::info;
}

void init(const std::filesystem::path& log_dir) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (s.initialised) return;
  // The log names hosts, users and addresses: the folder and every file of it are private.
  (void)paths::ensure_private_dir(log_dir);
  spdlog::file_event_handlers private_files;
  private_files.after_open = [](const spdlog::filename_t&, std::FILE* file) { (void)::fchmod(::fileno(file), 0600); };
  spdlog::sink_ptr sink;
  try {
    sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>((log_dir / kLogFileName).string(),
                                                                   kMaxLogFileBytes, 1, false, private_files);
  } catch (const spdlog::spdlog_ex&) {
    return;  // no writable log folder: keep logging to nowhere rather than failing start-up
  }
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local);
  formatter->add_flag<UpperLevelFlag>('*').set_pattern("[%Y-%m-%d][%H:%M:%S][%*][%n] %v");
  sink->set_formatter(std::move(formatter));
  s.sink = sink;
  for (auto& [name, logger] : s.loggers) {
    logger->sinks().clear();
    logger->sinks().push_back(sink);
  }
  s.initialised = true;
}

std::shared_ptr<spdlog::logger> get(std::string_view target) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (auto it = s.loggers.find(target); it != s.loggers.end()) return it->second;
  auto logger = std::make_shared<spdlog::logger>(std::string(target), s.sink);
  logger->set_level(default_level(target));
  // Every line reaches the file at once: the log is read after crashes and kills, and the
  // program writes few lines.
  logger->flush_on(spdlog::level::trace);
  s.loggers.emplace(std::string(target), logger);
  return logger;
}

void flush() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  for (auto& [name, logger] : s.loggers) logger->flush();
}

}  // namespace marvolt::logging
