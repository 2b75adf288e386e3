/*
 * Checks format_elapsed at its edges: exact units such as 1000us, which must move up to "1ms", a
 * value just below a unit, zero, and fractions whose inner zeros have to stay.
 */
#include "utils/elapsed.hpp"

#include <gtest/gtest.h>

namespace marvolt {
namespace {

using namespace std::chrono_literals;

TEST(FormatElapsed, PicksTheLargestUnitAndDropsTrailingZeros) {
  const struct {
    std::chrono::nanoseconds in;
    const char* out;
  } cases[] = {
      {1500ms, "1.5s"},          {12ms + 345us, "12.345ms"}, {850us, "850\u00b5s"},    {0ns, "0ns"},
      {999ns, "999ns"},          {1s, "1s"},                 {1s + 1ns, "1.000000001s"}, {1000us, "1ms"},
      {1ms + 5ns, "1.000005ms"}, {61s, "61s"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_elapsed(c.in), c.out) << c.in.count();
}

}  // namespace
}  // namespace marvolt
