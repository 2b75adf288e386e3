#pragma once
// UTC times as RFC 3339 text: seconds always, a fraction only when it is not zero (3, 6 or 9
// digits, the fewest that show it exactly), and the offset "+00:00" (never "Z").

#include <chrono>
#include <string>

namespace marvolt::runtime {

std::string utc_rfc3339(std::chrono::system_clock::time_point t);
std::string utc_now_rfc3339();

}  // namespace marvolt::runtime
