// The remote tools' commands: each runs its line through the session's exec requests with its
// time limit and reads the answer with the parsers beside it.

#include "monitor/large_files.hpp"
#include "monitor/network_scripts.hpp"
#include "monitor/network_tools.hpp"
#include "monitor/process_tools.hpp"
#include "runtime/logging.hpp"
#include "session/exec.hpp"

namespace marvolt::monitor {

namespace {

std::shared_ptr<spdlog::logger> process_log() { return logging::get(kProcessLogTarget); }
std::shared_ptr<spdlog::logger> network_log() { return logging::get(kNetworkLogTarget); }
std::shared_ptr<spdlog::logger> system_log() { return logging::get(kSystemLogTarget); }

// The script's output, or the command's error text (logged) around the run's failure.
boost::asio::awaitable<std::expected<std::string, std::string>> run_script(std::string session_id,
                                                                           std::string_view script,
                                                                           std::uint64_t timeout_secs,
                                                                           std::string_view failure) {
  auto output = co_await session::run_remote_command(std::move(session_id), std::string(script), timeout_secs);
  if (!output) {
    std::string text = std::string(failure) + output.error();
    network_log()->error("{}", text);
    co_return std::unexpected(std::move(text));
  }
  co_return std::move(*output);
}

}  // namespace

boost::asio::awaitable<std::expected<std::vector<ProcessInfo>, std::string>> get_top_processes(
    std::string session_id, std::optional<std::uint32_t> limit, ProcessOrder order) {
  const bool cpu = order == ProcessOrder::Cpu;
  const std::uint32_t effective = effective_process_limit(limit);
  if (cpu) process_log()->debug("获取进程列表: session_id={}, limit={}", session_id, effective);
  else process_log()->debug("获取内存进程列表: session_id={}, limit={}", session_id, effective);
  auto output = co_await session::run_remote_command(session_id, process_listing_command(order, effective),
                                                      kListingTimeoutSecs);
  if (!output) {
    process_log()->error("执行 ps 命令失败: {}", output.error());
    co_return std::unexpected("执行命令失败: " + output.error());
  }
  auto processes = parse_process_list(*output, effective);
  if (cpu) process_log()->debug("成功获取 {} 个进程", processes.size());
  else process_log()->debug("成功获取 {} 个内存进程", processes.size());
  co_return processes;
}

boost::asio::awaitable<std::expected<void, std::string>> kill_process(std::string session_id, std::uint32_t pid,
                                                                      std::optional<bool> force) {
  if (pid < 3) {
    process_log()->warn("拒绝终止系统关键进程: PID={}", pid);
    co_return std::unexpected(std::string("不能终止系统关键进程 (PID <= 2)"));
  }
  const bool forced = force.value_or(false);
  process_log()->info("终止进程: session_id={}, pid={}, force={}", session_id, pid, forced);
  auto output = co_await session::run_remote_command(session_id, kill_command(pid, forced), kKillTimeoutSecs);
  if (!output) {
    process_log()->error("终止进程失败: PID={}, error={}", pid, output.error());
    co_return std::unexpected("终止进程失败: " + output.error());
  }
  co_return kill_outcome(pid, *output);
}

boost::asio::awaitable<std::expected<std::vector<ListeningPort>, std::string>> get_listening_ports(
    std::string session_id) {
  network_log()->debug("获取监听端口列表: session_id={}", session_id);
  auto output = co_await run_script(std::move(session_id), kListeningPortScript, kListeningPortsTimeoutSecs,
                                    "获取监听端口失败: ");
  if (!output) co_return std::unexpected(std::move(output.error()));
  auto ports = parse_listening_ports(*output);
  network_log()->debug("成功获取 {} 个监听端口", ports.size());
  co_return ports;
}

boost::asio::awaitable<std::expected<NetworkStats, std::string>> get_network_stats(std::string session_id) {
  network_log()->debug("获取网络连接统计: session_id={}", session_id);
  auto output = co_await run_script(std::move(session_id), kConnectionCountScript, kNetworkStatsTimeoutSecs,
                                    "获取网络统计失败: ");
  if (!output) co_return std::unexpected(std::move(output.error()));
  const NetworkStats stats = parse_network_stats(*output);
  network_log()->debug("网络连接统计: total={}, established={}, listen={}", stats.total_connections,
                       stats.tcp_established, stats.tcp_listen);
  co_return stats;
}

boost::asio::awaitable<std::expected<FileHandleLimits, std::string>> get_file_handle_limits(std::string session_id) {
  network_log()->debug("获取文件句柄限制: session_id={}", session_id);
  auto output = co_await run_script(std::move(session_id), kFileHandleScript, kFileHandleTimeoutSecs,
                                    "获取文件句柄限制失败: ");
  if (!output) co_return std::unexpected(std::move(output.error()));
  const FileHandleLimits limits = parse_file_handle_limits(*output);
  network_log()->debug("文件句柄: used={}/{} ({:.1f}%)", limits.current_used, limits.system_max, limits.usage_percent);
  co_return limits;
}

boost::asio::awaitable<std::expected<std::vector<LargeFileEntry>, std::string>> scan_large_files(
    std::string session_id, std::string search_paths, std::uint32_t min_size_mb, std::uint32_t top_n) {
  system_log()->debug("扫描大文件: session_id={}, paths={}, min_size={}MB, top={}", session_id, search_paths, min_size_mb, top_n);
  auto plan = plan_large_file_scan(search_paths, min_size_mb, top_n);
  if (!plan) co_return std::unexpected(std::move(plan.error()));
  system_log()->debug("执行扫描命令: {}", plan->command);
  auto output = co_await session::run_remote_command(session_id, plan->command, plan->timeout_secs);
  if (!output) {
    system_log()->error("扫描文件失败: {}", output.error());
    co_return std::unexpected("扫描文件失败: " + output.error());
  }
  co_return scan_outcome(*output, top_n);
}

boost::asio::awaitable<std::expected<void, std::string>> clean_file(std::string session_id, std::string file_path,
                                                                    std::string action) {
  system_log()->info("清理文件请求: session_id={}, path={}, action={}", session_id, file_path, action);
  auto command = plan_clean_file(file_path, action);
  if (!command) co_return std::unexpected(std::move(command.error()));
  system_log()->debug("执行清理命令: {}", *command);
  auto output = co_await session::run_remote_command(session_id, *command, kCleanTimeoutSecs);
  if (!output) {
    system_log()->error("清理文件失败: path={}, error={}", file_path, output.error());
    co_return std::unexpected("清理文件失败: " + output.error());
  }
  co_return clean_outcome(file_path, action, *output);
}

}  // namespace marvolt::monitor
