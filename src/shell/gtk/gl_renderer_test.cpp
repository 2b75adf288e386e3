/*
 * Checks the compositing choice from fixed renderer names, so it needs neither a display nor a GL
 * library. The rows cover the renderer deciding alone, the variable overruling it both ways, and
 * unknown values of the variable.
 */
#include "shell/gtk/gl_renderer.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace marvolt::shell::gtk {
namespace {

// An empty optional stands for an unset variable, which is not the same as a variable set to an
// unknown value.
struct CompositingCase {
  std::optional<std::string> variable;
  std::string renderer;
  bool composited;
};

TEST(AcceleratedCompositing, OnlyOnAHardwareGpuUnlessTheVariableDecides) {
  const CompositingCase cases[] = {
      {std::nullopt, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", true},
      {std::nullopt, "AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)", true},
      {std::nullopt, "llvmpipe (LLVM 15.0.6, 256 bits)", false},
      {std::nullopt, "softpipe", false},
      {std::nullopt, "Google SwiftShader", false},
      {std::nullopt, "software rasterizer (acceleration off)", false},
      {std::nullopt, "", false},  // no GL on the display at all
      {"1", "Mesa Intel(R) UHD Graphics 620", false},
      {"TRUE", "Mesa Intel(R) UHD Graphics 620", false},
      {"0", "llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"false", "", true},
      // Values the variable does not know leave the choice to the renderer.
      {"yes", "llvmpipe (LLVM 15.0.6, 256 bits)", false},
      {"no", "Mesa Intel(R) UHD Graphics 620", true},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> variable;
    // The view points into the row's own string, which outlives the call.
    if (c.variable) variable = *c.variable;
    EXPECT_EQ(accelerated_compositing(variable, c.renderer), c.composited)
        << (c.variable ? *c.variable : "(unset)") << " / " << c.renderer;
  }
}

}  // namespace
}  // namespace marvolt::shell::gtk
