#pragma once
// The web-view shell: the main window and its page, the command bridge and the event loop.
// Two back-ends: GTK + WebKitGTK (a native window), and `serve` (the same page and bridge
// over HTTP + WebSocket on 127.0.0.1, for browsers and machines without a display).

#include "context/app_config.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace marvolt::shell {

struct ShellOptions {
  bool serve = false;
  std::optional<std::uint16_t> port;  // serve back-end only; none: a free port
  // Runs on the UI thread once the loop runs and the main window exists; an error is fatal.
  std::function<std::expected<void, std::string>()> setup;
};

// Runs the event loop on the calling thread (the process's first thread) until the
// application exits, and returns the exit code.
int run_shell(const context::ApplicationContext& context, const ShellOptions& options);

}  // namespace marvolt::shell
