#pragma once
// The short text of a duration used by the start-up log lines: the value in the largest of
// s, ms, µs and ns in which it is at least 1, with as many decimals as it needs
// (1.5s, 12.345ms, 850µs, 0ns).

#include <chrono>
#include <string>

namespace marvolt {

std::string format_elapsed(std::chrono::nanoseconds duration);

}  // namespace marvolt
