/*
 * Builds the shell commands that list and kill processes on a host, and reads back what they
 * print. A listing command yields bar-separated rows that parse_process_list turns into records. A
 * kill command ends by echoing its status between two markers, which parse_kill_output separates
 * from the shell's own messages so that kill_outcome can decide between success and failure.
 * Nothing here runs a command; text goes in and comes out.
 */
#include "monitor/process_tools.hpp"

#include "monitor/tool_text.hpp"
#include "runtime/logging.hpp"
#include "runtime/utf8.hpp"

#include <fmt/format.h>

namespace marvolt::monitor {

namespace {

std::shared_ptr<spdlog::logger> log() { return logging::get(kProcessLogTarget); }

// Ends in a bare -k on purpose: process_listing_command appends the sort field. The columns are
// pid, user, cpu, memory, resident size and the command, whose words are joined again from field
// 11 on.
constexpr std::string_view kListingHead =
    R"(ps aux | awk 'NR>1 {printf "%s|%s|%s|%s|%s|", $2, $1, $3, $4, $6; for(i=11;i<=NF;i++) printf "%s ", $i; printf "\n"}' | sort -t'|' -k)";

// The program name of a command line: the last path piece of its first word.
std::string name_of(std::string_view command) {
  // A bracketed name such as [kworker/0:1] is kept whole, since cutting at its slash would spoil
  // it. "/usr/sbin/sshd -D" gives sshd.
  if (command.empty()) return "unknown";
  if (command.starts_with('[')) return std::string(command);
  const std::u32string points = utf8::code_points(command);
  std::size_t end = 0;
  while (end < points.size() && !utf8::is_white_space(points[end])) ++end;
  std::string first = utf8::from_code_points(std::u32string_view(points).substr(0, end));
  std::string_view word = first;
  if (const auto slash = word.rfind('/'); slash != std::string_view::npos) word.remove_prefix(slash + 1);
  return std::string(word);
}

}  // namespace

// No limit means the default; a given one is capped but not raised, so 0 stays 0 and lists
// nothing.
std::uint32_t effective_process_limit(std::optional<std::uint32_t> limit) {
  return limit ? std::min(*limit, kMaxProcessLimit) : kDefaultProcessLimit;
}

// Fields 3 and 4 are cpu and memory, so order by cpu with limit 20 ends in "-k3 -nr | head -n 20".
// The awk braces need no escaping because the head is an argument, not the format string.
std::string process_listing_command(ProcessOrder order, std::uint32_t limit) {
  return fmt::format("{}{} -nr | head -n {}", kListingHead, order == ProcessOrder::Cpu ? 3 : 4, limit);
}

std::string kill_command(std::uint32_t pid, bool force) {
  // Without force, signal 9 is sent only when sending signal 15 failed, not when the process is
  // slow to end.
  const std::string kill = force ? fmt::format("kill -9 {}", pid) : fmt::format("kill -15 {0} 2>/dev/null || kill -9 {0}", pid);
  // The semicolon makes the echo run after a failed kill too, and $? is then the status of the
  // last kill tried.
  return fmt::format("{}; echo \"{}$?{}\"", kill, kExitMarkerStart, kExitMarkerEnd);
}

std::vector<ProcessInfo> parse_process_list(std::string_view text, std::size_t limit) {
  // The lines and fields below are views into this string, so it must outlive the loop.
  const std::string clean = strip_terminal_escapes(text);
  std::vector<ProcessInfo> out;
  for (std::string_view raw : split_lines(clean)) {
    if (out.size() >= limit) break;
    const std::string_view line = trim(raw);
    if (line.empty()) continue;
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (parts.size() < 6) {
      const std::size_t bar = line.find('|', start);
      parts.push_back(line.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
      if (bar == std::string_view::npos) break;
      start = bar + 1;
    }
    // Banners and cut-off rows have too few fields and are skipped.
    if (parts.size() < 6) continue;
    for (auto& p : parts) p = trim(p);
    const auto pid = parse_u32(parts[0]);
    if (!pid || *pid == 0) continue;
    ProcessInfo info;
    info.pid = *pid;
    info.user = std::string(parts[1]);
    info.cpu = parse_decimal(parts[2]).value_or(0);
    info.mem = parse_decimal(parts[3]).value_or(0);
    // The resident size from ps is in KiB: 2048 becomes 2.
    info.mem_mb = parse_decimal(parts[4]).value_or(0) * (1.0 / 1024);
    info.command = std::string(parts[5]);
    info.name = name_of(info.command);
    out.push_back(std::move(info));
  }
  return out;
}

KillReport parse_kill_output(std::string_view text) {
  KillReport report;
  std::string rest;
  for (std::string_view raw : split_lines(text)) {
    const std::string_view line = trim(raw);
    // The length test keeps a short line from matching both markers with the same characters,
    // which would make the subtraction below wrap around.
    if (line.starts_with(kExitMarkerStart) && line.ends_with(kExitMarkerEnd) &&
        line.size() >= kExitMarkerStart.size() + kExitMarkerEnd.size()) {
      const auto digits = line.substr(kExitMarkerStart.size(),
                                      line.size() - kExitMarkerStart.size() - kExitMarkerEnd.size());
      // A marker line without a plain number is not taken as a status and joins the message text.
      if (const auto status = parse_u32(digits); status && !digits.starts_with('+')) {
        report.status = static_cast<int>(std::min<std::uint32_t>(*status, 255));
        continue;
      }
    }
    if (line.empty()) continue;
    if (!rest.empty()) rest += '\n';
    rest += line;
  }
  report.text = std::move(rest);
  return report;
}

std::expected<void, std::string> kill_outcome(std::uint32_t pid, std::string_view output) {
  // Only a kill the shell reports as done is a success: a missing process or a refused
  // signal fails with what the shell printed.
  const KillReport report = parse_kill_output(output);
  // A missing status compares unequal to 0, so output without a marker counts as a failure.
  if (report.status == 0) {
    log()->info("成功终止进程: PID={}", pid);
    return {};
  }
  std::string why = report.text;
  // A silent failure still gets a reason, such as "exit status 1".
  if (why.empty()) why = report.status ? fmt::format("exit status {}", *report.status) : std::string("no exit status");
  log()->error("终止进程失败: PID={}, error={}", pid, why);
  return std::unexpected("终止进程失败: " + why);
}

}  // namespace marvolt::monitor
