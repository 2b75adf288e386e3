#pragma once
// The remote monitor of a live SSH session: one task per monitored session samples the host
// at a fixed interval by sending the monitor script down the session's request queue, checks
// that the text came back whole and hands it unparsed to the pages ("monitor-data"). Failures
// go out as "monitor-error", changes of the task's life as "monitor-status". After three
// failed or invalid samples in a row, or at once when the server refuses automatic commands
// (Dropbear), the task stops and the session stays refused until the program restarts.
//
// Registries (each behind its own mutex, held for one lookup, insertion or removal):
//   - the running tasks: session id → the sending end of the task's control queue (16 slots);
//     the task removes its entry when it ends;
//   - the sessions whose monitor stopped itself (never forgotten);
//   - the instant of each session's last invalid-output warning (one per 10 s).

#include "models/record.hpp"
#include "monitor/sample_check.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace marvolt::monitor {

inline constexpr std::string_view kMonitorLogTarget = "marvolt_lib::session::monitor";

inline constexpr std::uint64_t kDefaultIntervalSecs = 3;
inline constexpr std::uint64_t kMaxIntervalSecs = 30;
inline constexpr std::size_t kControlSlots = 16;
inline constexpr std::uint32_t kFailureLimit = 3;
// A request waits this long for room in the session's queue, and then for its answer.
inline constexpr std::chrono::seconds kRequestWait{15};
// The most of one answer that is handed on; a longer one is cut and counted invalid.
inline constexpr std::size_t kForwardLimit = 1024 * 1024;
inline constexpr std::chrono::seconds kWarningInterval{10};

// The rejection of a monitor command, as the page receives it.
struct MonitorCommandError {
  std::string code;
  std::string message;
};

// 0 becomes 1, anything above 30 becomes 30; absent is 3.
std::uint64_t clamp_interval(std::uint64_t secs);
std::uint64_t start_interval(std::optional<std::uint64_t> secs);

// True at most once every 10 s per session (and remembers when).
bool should_log_monitor_warning(const std::string& session_id);

// The page's commands. Start registers the task and emits "STARTED"; the others never wait.
boost::asio::awaitable<std::expected<void, MonitorCommandError>> monitor_start(std::string session_id,
                                                                             std::optional<std::uint64_t> interval_secs);
std::expected<void, MonitorCommandError> monitor_stop(const std::string& session_id);
bool monitor_is_running(const std::string& session_id);
std::expected<void, MonitorCommandError> monitor_set_interval(const std::string& session_id,
                                                              std::uint64_t interval_secs);

}  // namespace marvolt::monitor

namespace marvolt::models {
MARVOLT_RECORD_FIELDS(monitor::MonitorCommandError, field("code", &R::code), field("message", &R::message))
}  // namespace marvolt::models
