#pragma once
// The GTK 3 + WebKitGTK 4.1 back-end: the main window with its web view, the page served
// from the custom scheme "marvolt-app", and the bridge over WebKit's script messages.

#include "context/app_config.hpp"
#include "shell/shell.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::shell::gtk {

inline constexpr const char* kScheme = "marvolt-app";
// The page's origin; it never changes, since the page's own storage is keyed by it.
inline constexpr std::string_view kOrigin = "marvolt-app://localhost";
inline constexpr const char* kMessageHandler = "marvolt";

int run(const context::ApplicationContext& context, const ShellOptions& options);

// Whether CALVEX_DISABLE_WEBVIEW_GPU asks for a web view without GPU use ("1", "true",
// "TRUE" exactly).
bool gpu_disabled_by_environment();

// The script that hands a batch of message texts to the page's bridge.
std::string receive_script(std::span<const std::string_view> texts);

}  // namespace marvolt::shell::gtk
