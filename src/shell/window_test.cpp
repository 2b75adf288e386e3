// The main window's start-up size on a monitor and the forms the start-up log shows.

#include "shell/window.hpp"

#include <gtest/gtest.h>

namespace marvolt::shell {
namespace {

TEST(WindowFit, SizeFollowsTheMonitorLessAMarginWithinTheCaps) {
  struct Case {
    PhysicalSize monitor;
    double scale;
    LogicalSize expected;
  } cases[] = {
      {{1920, 1080}, 1.0, {1600, 980}},   // width capped, height less 100
      {{1920, 1080}, 1.5, {1180, 620}},   // 1280 by 720 logical
      {{2560, 1440}, 1.0, {1600, 1000}},  // both caps
      {{90, 80}, 1.0, {0, 0}},            // below the margin: nothing left
      {{1366, 768}, 1.0, {1266, 668}},
      {{3840, 2160}, 2.0, {1600, 980}},
      {{1000, 1000}, 3.0, {233, 233}},    // the fraction is dropped before the margin
      {{1920, 1080}, 0.0, {0, 0}},        // a broken scale factor gives no size, not a huge one
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fit_to_monitor(c.monitor, c.scale), c.expected)
        << c.monitor.width << "x" << c.monitor.height << " at " << c.scale;
  }
}

TEST(WindowFit, LogFormsOfSizeAndPosition) {
  EXPECT_EQ(debug_form(PhysicalSize{1600, 1000}), "PhysicalSize { width: 1600, height: 1000 }");
  EXPECT_EQ(debug_form(PhysicalPosition{160, 40}), "PhysicalPosition { x: 160, y: 40 }");
  EXPECT_EQ(debug_form(PhysicalPosition{-1920, 0}), "PhysicalPosition { x: -1920, y: 0 }");
}

}  // namespace
}  // namespace marvolt::shell
