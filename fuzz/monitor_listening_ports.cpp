// parse_listening_ports over any host text. Checks: ports are never 0, a process is trimmed
// and never a placeholder, no field holds the separator.
#include "monitor/network_tools.hpp"
#include "monitor/tool_text.hpp"

#include <cstdlib>

using namespace marvolt::monitor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto ports = parse_listening_ports(text);
  if (ports.size() > kMaxListeningPorts) std::abort();
  for (const auto& p : ports) {
    if (p.port == 0) std::abort();
    if (trim(p.process) != p.process || p.process == "-" || p.process == "unknown" || p.process == "UNKNOWN") std::abort();
    if (p.protocol.find('|') != std::string::npos || p.address.find('|') != std::string::npos) std::abort();
  }
  return 0;
}
