// parse_file_handle_limits over any host text. Checks: the per-user limits are absent or
// positive; the usage percentage is finite and follows from the two counters.
#include "monitor/network_tools.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

using namespace marvolt::monitor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto l = parse_file_handle_limits(std::string_view(reinterpret_cast<const char*>(data), size));
  if ((l.user_soft && *l.user_soft == 0) || (l.user_hard && *l.user_hard == 0)) std::abort();
  if (!std::isfinite(l.usage_percent) || l.usage_percent < 0) std::abort();
  const double expected = l.system_max == 0 ? 0.0 : 100.0 * l.current_used / l.system_max;
  // Same quantity, computed in another order: equal up to rounding.
  if (std::abs(l.usage_percent - expected) > 1e-9 * std::max(1.0, expected)) std::abort();
  return 0;
}
