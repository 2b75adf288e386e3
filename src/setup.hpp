#pragma once
// The setup hook: run once on the UI thread when the event loop has started and the main
// window exists (hidden). It prepares the local store, registers the deep-link schemes,
// fits the main window to its monitor and creates the tray.

#include "context/app_config.hpp"

#include <chrono>
#include <expected>
#include <string>

namespace marvolt {

struct SetupEnvironment {
  const context::ApplicationContext* context = nullptr;
  // False for the serve back-end: it has no native window and no tray, so those steps are
  // left out; everything else runs the same.
  bool windowed = true;
};

std::expected<void, std::string> setup_app(std::chrono::steady_clock::time_point start, const SetupEnvironment& env);

// The main window's start-up size and position: decorations off, sized to its monitor
// (fit_to_monitor), centred; logs the window line. Skipped without a main window.
void fit_main_window(std::chrono::steady_clock::time_point start);

}  // namespace marvolt
