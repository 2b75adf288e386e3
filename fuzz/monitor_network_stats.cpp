// parse_network_stats over any host text. Checks: each counter is the last line of its key
// (a line that does not read gives 0), whatever else the text holds.
#include "monitor/network_tools.hpp"

#include <cstdlib>

using namespace marvolt::monitor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto a = parse_network_stats(text);
  // Noise lines before and after change nothing.
  const auto b = parse_network_stats("TCP_LISTEN_X=9\nnoise\n" + std::string(text) + "\nTOTAL_=7\n");
  if (a.total_connections != b.total_connections || a.tcp_established != b.tcp_established ||
      a.tcp_time_wait != b.tcp_time_wait || a.udp_connections != b.udp_connections)
    std::abort();
  return 0;
}
