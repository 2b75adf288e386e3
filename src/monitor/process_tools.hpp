#pragma once
// The remote host's processes, through a live SSH session: the top ones by CPU or memory,
// and ending one. Each call runs one fixed command line (numbers only, checked) through the
// session's exec requests and reads the printed text.

#include "models/record.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::monitor {

inline constexpr std::string_view kProcessLogTarget = "marvolt_lib::commands::process";

inline constexpr std::uint32_t kDefaultProcessLimit = 15;
inline constexpr std::uint32_t kMaxProcessLimit = 100;
inline constexpr std::uint64_t kListingTimeoutSecs = 10;
inline constexpr std::uint64_t kKillTimeoutSecs = 5;
// The line the kill command prints last: the shell's status of the kill.
inline constexpr std::string_view kExitMarkerStart = "__MARVOLT_EXIT:";
inline constexpr std::string_view kExitMarkerEnd = "__";

struct ProcessInfo {
  std::uint32_t pid = 0;
  std::string user;
  double cpu = 0;
  double mem = 0;
  double mem_mb = 0;
  std::string command;
  std::string name;
};

enum class ProcessOrder { Cpu, Memory };

// 15 when absent, at most 100 (0 stays 0).
std::uint32_t effective_process_limit(std::optional<std::uint32_t> limit);
// The listing line: ps aux through awk, sorted on the CPU or memory field, cut by head.
std::string process_listing_command(ProcessOrder order, std::uint32_t limit);
// The kill line: SIGTERM falling back to SIGKILL (SIGKILL at once when forced), then the
// status marker line.
std::string kill_command(std::uint32_t pid, bool force);

// The "pid|user|cpu|mem|rss|command" lines (terminal escapes removed), at most `limit` of them
// (a host's output cannot make the answer longer than asked for); never fails, unreadable
// lines are skipped.
std::vector<ProcessInfo> parse_process_list(std::string_view text, std::size_t limit = SIZE_MAX);

// The status the kill line reported and what the shell printed besides the marker; none
// when the marker is missing (the line did not run as written).
struct KillReport {
  std::optional<int> status;
  std::string text;
};
KillReport parse_kill_output(std::string_view text);
// Success when the kill line reported status 0; else "终止进程失败: " and the shell's text.
std::expected<void, std::string> kill_outcome(std::uint32_t pid, std::string_view output);

boost::asio::awaitable<std::expected<std::vector<ProcessInfo>, std::string>> get_top_processes(
    std::string session_id, std::optional<std::uint32_t> limit, ProcessOrder order);
boost::asio::awaitable<std::expected<void, std::string>> kill_process(std::string session_id, std::uint32_t pid,
                                                                      std::optional<bool> force);

}  // namespace marvolt::monitor

namespace marvolt::models {
MARVOLT_RECORD_FIELDS(monitor::ProcessInfo, field("pid", &R::pid), field("user", &R::user), field("cpu", &R::cpu),
                      field("mem", &R::mem), field("memMb", &R::mem_mb), field("command", &R::command),
                      field("name", &R::name))
}  // namespace marvolt::models
