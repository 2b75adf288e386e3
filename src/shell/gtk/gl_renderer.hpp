#pragma once
// The OpenGL ES renderer of the display the window is on, as EGL reports it ("llvmpipe (LLVM
// 15.0.6, 256 bits)", "Mesa Intel(R) UHD Graphics 620"): what the web view's WebGL draws
// with. WebKit itself names every renderer "Apple GPU", so the page learns it from here to
// choose its terminal renderer. Nothing when EGL or a context is not to be had.

#include <optional>
#include <string>
#include <string_view>

namespace marvolt::shell::gtk {

std::optional<std::string> display_gl_renderer();

// Whether the web view composites its page with GL acceleration, given the value of the
// variable CALVEX_DISABLE_WEBVIEW_GPU and the display's renderer (empty without GL).
// "1"/"true"/"TRUE" turn it off, "0"/"false"/"FALSE" keep it on; otherwise it is on only on a
// hardware GPU. Where GL is drawn on the processor (llvmpipe, softpipe, SwiftShader),
// accelerated compositing draws no faster and the web process holds about 120 MiB more (the
// window's memory bench shows both).
bool accelerated_compositing(std::optional<std::string_view> disable_gpu, std::string_view gl_renderer);

}  // namespace marvolt::shell::gtk
