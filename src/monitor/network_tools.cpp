/*
 * Turns the text printed by the network scripts into typed records. Each parser walks the text
 * line by line, trims the line, and either stores what it recognises or moves on, so a login
 * banner or a cut-off line costs one line and not the whole answer. The parsers share no state and
 * do no I/O. Pieces are handled as views into the caller's text and copied into strings only when
 * a record is filled.
 */
#include "monitor/network_tools.hpp"

#include "monitor/network_scripts.hpp"
#include "monitor/tool_text.hpp"

namespace marvolt::monitor {

namespace {

std::vector<std::string_view> split_bars(std::string_view line) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = line.find('|', start);
    if (bar == std::string_view::npos) {
      parts.push_back(line.substr(start));
      return parts;
    }
    parts.push_back(line.substr(start, bar - start));
    start = bar + 1;
  }
}

// The value after `key` at the start of the line, when the line starts with it.
std::optional<std::string_view> value_after(std::string_view line, std::string_view key) {
  if (!line.starts_with(key)) return std::nullopt;
  return line.substr(key.size());
}

}  // namespace

std::vector<ListeningPort> parse_listening_ports(std::string_view text) {
  std::vector<ListeningPort> out;
  for (std::string_view raw : split_lines(text)) {
    if (out.size() >= kMaxListeningPorts) break;
    const std::string_view line = trim(raw);
    if (line.empty()) continue;
    const auto parts = split_bars(line);
    // A field that itself holds a bar changes the count, so the line is dropped instead of being
    // stored with shifted fields.
    if (parts.size() != 5) continue;
    const auto port = parse_u16(parts[0]);
    if (!port || *port == 0) continue;
    ListeningPort p;
    p.port = *port;
    p.protocol = std::string(parts[1]);
    p.address = std::string(parts[2]);
    const std::string_view process = trim(parts[3]);
    // Placeholder names leave the process empty, so callers have one way to test for an unknown
    // owner.
    if (process != "unknown" && process != "UNKNOWN" && process != "-") p.process = std::string(process);
    // An empty or unreadable pid stays absent, unlike the counters elsewhere, which fall back to
    // 0.
    p.pid = parse_u32(parts[4]);
    out.push_back(std::move(p));
  }
  return out;
}

NetworkStats parse_network_stats(std::string_view text) {
  NetworkStats stats;
  for (std::string_view raw : split_lines(text)) {
    const std::string_view line = trim(raw);
    const auto read = [](std::string_view v) { return parse_u32(v).value_or(0); };
    // No key is the start of another, so the order of these tests does not matter. A repeated key
    // overwrites the earlier value.
    if (auto v = value_after(line, "TCP_ESTABLISHED=")) stats.tcp_established = read(*v);
    else if (auto l = value_after(line, "TCP_LISTEN=")) stats.tcp_listen = read(*l);
    else if (auto w = value_after(line, "TCP_TIMEWAIT=")) stats.tcp_time_wait = read(*w);
    else if (auto u = value_after(line, "UDP=")) stats.udp_connections = read(*u);
    else if (auto t = value_after(line, "TOTAL=")) stats.total_connections = read(*t);
  }
  return stats;
}

FileHandleLimits parse_file_handle_limits(std::string_view text) {
  FileHandleLimits limits;
  // Zero and unreadable text such as "unlimited" both mean that no usable limit is known. A later
  // line of that kind does not clear a limit already read.
  const auto positive = [](std::string_view v) -> std::optional<std::uint32_t> {
    auto n = parse_u32(v);
    if (n && *n > 0) return n;
    return std::nullopt;
  };
  for (std::string_view raw : split_lines(text)) {
    const std::string_view line = trim(raw);
    if (auto v = value_after(line, "USED=")) {
      limits.current_used = parse_u32(*v).value_or(0);
    } else if (auto m = value_after(line, "SYSTEM_MAX=")) {
      limits.system_max = parse_u32(*m).value_or(0);
    } else if (auto s = value_after(line, "USER_SOFT=")) {
      if (auto n = positive(*s)) limits.user_soft = n;
    } else if (auto h = value_after(line, "USER_HARD=")) {
      if (auto n = positive(*h)) limits.user_hard = n;
    }
  }
  // Computed after the loop because the two numbers may come in either order: 512 used of 1024
  // gives 50.0. A zero maximum would otherwise divide by zero.
  limits.usage_percent = limits.system_max != 0
                             ? static_cast<double>(limits.current_used) / static_cast<double>(limits.system_max) * 100.0
                             : 0.0;
  return limits;
}

}  // namespace marvolt::monitor
