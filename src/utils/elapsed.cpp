/*
 * Tries the units from seconds down to nanoseconds, takes the first that fits and writes the value
 * with integer arithmetic, so nothing is rounded.
 */
#include "utils/elapsed.hpp"

#include <fmt/format.h>

namespace marvolt {

std::string format_elapsed(std::chrono::nanoseconds duration) {
  const std::uint64_t total = duration.count() < 0 ? 0 : static_cast<std::uint64_t>(duration.count());
  struct Unit {
    std::uint64_t size;
    const char* suffix;
  };
  // Largest unit first; the fraction is the remainder in nanoseconds.
  static constexpr Unit kUnits[] = {{1'000'000'000, "s"}, {1'000'000, "ms"}, {1'000, "\u00b5s"}, {1, "ns"}};
  for (const Unit& unit : kUnits) {
    // The smallest unit is accepted for any value, which is how 0 becomes "0ns".
    if (total < unit.size && unit.size != 1) continue;
    std::string text = fmt::format("{}", total / unit.size);
    std::uint64_t rest = total % unit.size;
    if (rest != 0) {
      std::string digits;
      // Writes one digit per step until nothing is left, which drops trailing zeros but keeps
      // inner ones: 12,345,000 ns in ms leaves 345,000 and gives 3, 4, 5.
      for (std::uint64_t d = unit.size / 10; d > 0 && rest != 0; d /= 10) {
        digits += static_cast<char>('0' + rest / d);
        rest %= d;
      }
      text += '.' + digits;
    }
    return text + unit.suffix;
  }
  return "0ns";
}

}  // namespace marvolt
