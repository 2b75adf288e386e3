#pragma once
// The OpenGL ES renderer of the display the window is on, as EGL reports it ("llvmpipe (LLVM
// 15.0.6, 256 bits)", "Mesa Intel(R) UHD Graphics 620"): what the web view's WebGL draws
// with. WebKit itself names every renderer "Apple GPU", so the page learns it from here to
// choose its terminal renderer. Nothing when EGL or a context is not to be had.

#include <optional>
#include <string>

namespace marvolt::shell::gtk {

std::optional<std::string> display_gl_renderer();

}  // namespace marvolt::shell::gtk
