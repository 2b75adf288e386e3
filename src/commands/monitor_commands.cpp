#include "commands/monitor_commands.hpp"

#include "monitor/large_files.hpp"
#include "monitor/monitor_task.hpp"
#include "monitor/network_tools.hpp"
#include "monitor/ping.hpp"
#include "monitor/process_tools.hpp"
#include "session/connection_diagnostics.hpp"
#include "session/ssh/diagnostics.hpp"

#include <boost/json/object.hpp>

#include <algorithm>

namespace marvolt::commands {

namespace {

namespace json = boost::json;
using dispatch::arg;
using dispatch::opt;

template <class T>
using Answer = boost::asio::awaitable<std::expected<T, std::string>>;

// ---- the monitor -------------------------------------------------------------------------

boost::asio::awaitable<std::expected<void, monitor::MonitorCommandError>> monitor_start_body(
    std::shared_ptr<dispatch::App>, std::string session_id, std::optional<std::uint64_t> interval_secs) {
  co_return co_await monitor::monitor_start(std::move(session_id), interval_secs);
}

// ---- the remote tools --------------------------------------------------------------------

Answer<std::vector<monitor::ListeningPort>> listening_ports_body(std::string session_id) {
  co_return co_await monitor::get_listening_ports(std::move(session_id));
}
Answer<monitor::NetworkStats> network_stats_body(std::string session_id) {
  co_return co_await monitor::get_network_stats(std::move(session_id));
}
Answer<monitor::FileHandleLimits> file_handle_limits_body(std::string session_id) {
  co_return co_await monitor::get_file_handle_limits(std::move(session_id));
}
Answer<std::vector<monitor::ProcessInfo>> top_cpu_body(std::string session_id, std::optional<std::uint32_t> limit) {
  co_return co_await monitor::get_top_processes(std::move(session_id), limit, monitor::ProcessOrder::Cpu);
}
Answer<std::vector<monitor::ProcessInfo>> top_memory_body(std::string session_id, std::optional<std::uint32_t> limit) {
  co_return co_await monitor::get_top_processes(std::move(session_id), limit, monitor::ProcessOrder::Memory);
}
Answer<void> kill_process_body(std::string session_id, std::uint32_t pid, std::optional<bool> force) {
  co_return co_await monitor::kill_process(std::move(session_id), pid, force);
}
Answer<std::vector<models::LargeFileEntry>> scan_large_files_body(std::string session_id, std::string search_paths,
                                                                  std::uint32_t min_size_mb, std::uint32_t top_n) {
  co_return co_await monitor::scan_large_files(std::move(session_id), std::move(search_paths), min_size_mb, top_n);
}
Answer<std::optional<std::uint32_t>> ping_host_body(std::string ip) {
  co_return co_await monitor::ping_host(std::move(ip));
}
Answer<void> clean_file_body(std::string session_id, std::string file_path, std::string action) {
  co_return co_await monitor::clean_file(std::move(session_id), std::move(file_path), std::move(action));
}

// ---- the diagnostic captures ---------------------------------------------------------------

void sort_details(std::vector<session::DiagnosticEvent>& events) {
  for (auto& e : events)
    if (e.details) e.details = with_sorted_keys(*e.details);
}

std::optional<session::ConnectionDiagnosticReport> connection_report(const std::string& id) {
  auto report = session::connection_diagnostic_report(id);
  if (report) {
    report->summary = with_sorted_keys(report->summary);
    sort_details(report->events);
  }
  return report;
}

std::optional<session::SshDiagnosticReport> ssh_report(const std::string& id) {
  auto report = session::ssh_diagnostic_report(id);
  if (report) sort_details(report->events);
  return report;
}

}  // namespace

json::value with_sorted_keys(const json::value& value) {
  if (const auto* list = value.if_array()) {
    json::array out;
    out.reserve(list->size());
    for (const auto& item : *list) out.push_back(with_sorted_keys(item));
    return out;
  }
  const auto* object = value.if_object();
  if (!object) return value;
  std::vector<const json::key_value_pair*> members;
  members.reserve(object->size());
  for (const auto& member : *object) members.push_back(&member);
  std::sort(members.begin(), members.end(),
            [](const auto* a, const auto* b) { return std::string_view(a->key()) < std::string_view(b->key()); });
  json::object out;
  out.reserve(members.size());
  for (const auto* member : members) out.emplace(member->key(), with_sorted_keys(member->value()));
  return out;
}

void register_monitor_commands(dispatch::CommandTable& table) {
  table.async("monitor_start", monitor_start_body, dispatch::app_handle(), arg<std::string>("sessionId"),
              opt<std::uint64_t>("intervalSecs"));
  table.sync("monitor_stop", [](std::string id) { return monitor::monitor_stop(id); }, arg<std::string>("sessionId"));
  table.sync(
      "monitor_set_interval",
      [](std::string id, std::uint64_t secs) { return monitor::monitor_set_interval(id, secs); },
      arg<std::string>("sessionId"), arg<std::uint64_t>("intervalSecs"));
  table.sync("monitor_is_running", [](std::string id) { return monitor::monitor_is_running(id); },
             arg<std::string>("sessionId"));

  table.async("get_listening_ports", listening_ports_body, arg<std::string>("sessionId"));
  table.async("get_network_stats", network_stats_body, arg<std::string>("sessionId"));
  table.async("get_file_handle_limits", file_handle_limits_body, arg<std::string>("sessionId"));
  table.async("get_top_cpu_processes", top_cpu_body, arg<std::string>("sessionId"), opt<std::uint32_t>("limit"));
  table.async("get_top_memory_processes", top_memory_body, arg<std::string>("sessionId"),
              opt<std::uint32_t>("limit"));
  table.async("kill_process", kill_process_body, arg<std::string>("sessionId"), arg<std::uint32_t>("pid"),
              opt<bool>("force"));
  table.async("scan_large_files", scan_large_files_body, arg<std::string>("sessionId"),
              arg<std::string>("searchPaths"), arg<std::uint32_t>("minSizeMb"), arg<std::uint32_t>("topN"));
  table.async("clean_file", clean_file_body, arg<std::string>("sessionId"), arg<std::string>("filePath"),
              arg<std::string>("action"));

  table.async("ping_host", ping_host_body, arg<std::string>("ip"));

  table.sync(
      "connection_diagnostic_record",
      [](std::string id, std::string level, std::string phase, std::string message, std::optional<json::value> details) {
        session::record_connection_diagnostic(id, level, phase, message, std::move(details));
      },
      arg<std::string>("id"), arg<std::string>("level"), arg<std::string>("phase"), arg<std::string>("message"),
      opt<json::value>("details"));
  table.sync(
      "connection_diagnostic_finish",
      [](std::string id, std::string outcome, std::string reason) {
        session::finish_connection_diagnostic(id, outcome, reason);
      },
      arg<std::string>("id"), arg<std::string>("outcome"), arg<std::string>("reason"));
  table.sync("connection_diagnostic_report", [](std::string id) { return connection_report(id); },
             arg<std::string>("id"));
  table.sync("ssh_diagnostic_report", [](std::string id) { return ssh_report(id); }, arg<std::string>("id"));
}

}  // namespace marvolt::commands
