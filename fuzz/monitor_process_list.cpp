// parse_process_list and the kill line's report over any host text. Checks: every record has
// a pid, fields trimmed and free of the separator, the name derived from the command.
#include "monitor/process_tools.hpp"
#include "monitor/tool_text.hpp"

#include <cstdlib>

using namespace marvolt::monitor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t limit = size ? data[0] % 16 : 0;
  if (parse_process_list(text, limit).size() > limit) std::abort();
  const auto list = parse_process_list(text);
  std::size_t lines = 1;
  for (char c : text) lines += c == '\n';
  if (list.size() > lines) std::abort();
  for (const auto& p : list) {
    if (p.pid == 0) std::abort();
    if (p.command.find('|') != std::string::npos || p.user.find('|') != std::string::npos) std::abort();
    if (trim(p.command) != p.command || trim(p.user) != p.user) std::abort();
    // A byte that is no UTF-8 becomes U+FFFD (three bytes) in the name.
    if (p.command.empty() ? p.name != "unknown" : p.name.size() > 3 * p.command.size()) std::abort();
    if (!p.command.starts_with('[') && p.name.find('/') != std::string::npos) std::abort();
  }
  const auto kill = parse_kill_output(text);
  if (kill.status && (*kill.status < 0 || *kill.status > 255)) std::abort();
  if (kill.text.size() > text.size()) std::abort();
  return 0;
}
