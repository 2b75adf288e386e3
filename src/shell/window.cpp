/*
 * Holds the live windows, the close handler and the running application in one object behind one
 * mutex, and works out the main window's start-up size. Back-ends register windows by label, and
 * other callers look them up and share ownership, so a window found stays alive after it is
 * unregistered. The lock covers the look-up or change, not what the caller does with the result.
 */
#include "shell/window.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace marvolt::shell {
namespace {

struct Windows {
  std::mutex mutex;
  CloseRequestHandler close_handler;
  std::vector<std::shared_ptr<ShellWindow>> windows;
  std::shared_ptr<dispatch::App> app;
};

Windows& windows() {
  static auto* w = new Windows();  // reached from any thread until the process ends
  return *w;
}

double fitted_side(double physical, double scale, double cap) {
  double logical = scale > 0 ? physical / scale : 0;
  if (std::isnan(logical)) logical = 0;
  logical = std::clamp(logical, 0.0, 4294967295.0);
  // For example, 1366 pixels at scale 1.25 are 1092.8, then 1092, and 992 after the margin.
  const double whole = std::floor(logical);
  return std::min(std::max(whole - 100.0, 0.0), cap);
}

}  // namespace

std::string debug_form(const PhysicalSize& size) {
  return fmt::format("PhysicalSize {{ width: {}, height: {} }}", size.width, size.height);
}

std::string debug_form(const PhysicalPosition& position) {
  return fmt::format("PhysicalPosition {{ x: {}, y: {} }}", position.x, position.y);
}

LogicalSize fit_to_monitor(PhysicalSize monitor, double scale_factor) {
  return {fitted_side(monitor.width, scale_factor, 1600), fitted_side(monitor.height, scale_factor, 1000)};
}

void set_close_request_handler(CloseRequestHandler handler) {
  auto& w = windows();
  std::lock_guard lock(w.mutex);
  w.close_handler = std::move(handler);
}

bool close_requested(const std::shared_ptr<ShellWindow>& window) {
  CloseRequestHandler handler;
  {
    auto& w = windows();
    std::lock_guard lock(w.mutex);
    // Copied so that it runs after the lock is released; a handler that calls find_window would
    // otherwise lock the same mutex twice.
    handler = w.close_handler;
  }
  return handler ? handler(window) : true;
}

void register_window(const std::shared_ptr<ShellWindow>& window) {
  auto& w = windows();
  std::lock_guard lock(w.mutex);
  const std::string label = window->label();
  // A new window takes the place of one with the same label, so a label never matches two.
  std::erase_if(w.windows, [&](const auto& x) { return x->label() == label; });
  w.windows.push_back(window);
}

void unregister_window(std::string_view label) {
  auto& w = windows();
  std::lock_guard lock(w.mutex);
  std::erase_if(w.windows, [&](const auto& x) { return x->label() == label; });
}

std::shared_ptr<ShellWindow> find_window(std::string_view label) {
  auto& w = windows();
  std::lock_guard lock(w.mutex);
  for (const auto& x : w.windows) {
    if (x->label() == label) return x;
  }
  return nullptr;
}

void set_running_app(std::shared_ptr<dispatch::App> app) {
  auto& w = windows();
  std::lock_guard lock(w.mutex);
  w.app = std::move(app);
}

std::shared_ptr<dispatch::App> running_app() {
  auto& w = windows();
  std::lock_guard lock(w.mutex);
  return w.app;
}

}  // namespace marvolt::shell
