#pragma once
// The web view's extra start-up switches, kept in WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS.
// The WebKitGTK back-end reads CALVEX_DISABLE_WEBVIEW_GPU itself; the variable is still
// rewritten at start so that both back-ends see one environment.

#include <optional>
#include <string>
#include <string_view>

namespace marvolt::startup_env {

inline constexpr const char* kBrowserArgsVar = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";
inline constexpr const char* kDisableGpuVar = "CALVEX_DISABLE_WEBVIEW_GPU";

// The inherited switches with the HideCursorWhileTyping feature turned off.
std::string build_webview2_browser_args(std::string_view inherited);

// Appends the switches that turn GPU use off, unless each is already present.
std::string append_gpu_switches(std::string_view args);

// Only "1", "true" and "TRUE" turn GPU use off.
bool gpu_disabled(std::optional<std::string_view> value);

// Whole text as it goes back into the environment: inherited value (unset or not valid
// UTF-8 counts as empty) and the GPU variable's value.
std::string merged_browser_args(std::optional<std::string_view> inherited, std::optional<std::string_view> disable_gpu);

// Reads both variables and writes the result back; false when the write fails.
bool apply_to_environment(std::string* error);


}  // namespace marvolt::startup_env
