#pragma once
// The shell's windows as the rest of the program reaches them: the dispatcher's Window plus
// the operations the setup hook, the tray, the single-instance hand-over and the page's
// window commands need. The GTK back-end acts on its native window; the serve back-end has
// only a browser tab, so its window answers every operation with success and no effect.
//
// Window operations run on the UI thread (the back-ends call them there).

#include "context/app_config.hpp"
#include "dispatch/invoke.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace marvolt::shell {

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

struct MonitorInfo {
  std::optional<std::string> name;
  PhysicalSize size;          // physical pixels
  PhysicalPosition position;  // physical pixels
  double scale_factor = 1.0;
};

// "PhysicalSize { width: 1600, height: 1000 }" and "PhysicalPosition { x: 160, y: 40 }",
// the forms the start-up log shows.
std::string debug_form(const PhysicalSize& size);
std::string debug_form(const PhysicalPosition& position);

// The start-up size of the main window on a monitor: its logical size (physical size over
// the scale factor), each side clamped to 0..2^32-1, the fraction dropped, less 100 (not
// below 0), and capped at 1600 by 1000.
LogicalSize fit_to_monitor(PhysicalSize monitor, double scale_factor);

class ShellWindow : public dispatch::Window {
 public:
  using Result = std::expected<void, std::string>;

  // show() (from dispatch::Window) centres, shows and focuses. These are the parts alone.
  virtual Result show_in_place() { return {}; }  // shows without moving it
  virtual Result unminimize() { return {}; }
  virtual Result set_focus() { return {}; }
  virtual Result center() { return {}; }
  virtual Result set_decorations(bool) { return {}; }
  virtual Result set_size(LogicalSize) { return {}; }
  virtual Result minimize() { return {}; }
  virtual Result maximize() { return {}; }
  virtual Result unmaximize() { return {}; }
  virtual Result start_dragging() { return {}; }
  virtual Result set_background_color(std::optional<context::Rgba>) { return {}; }
  // Asks the window to close, as the title-bar button does: the close-request handler
  // decides (the main window stays unless the program is quitting).
  virtual Result request_close() { return {}; }

  // Nothing when the window is on no known monitor.
  virtual std::expected<std::optional<MonitorInfo>, std::string> current_monitor() { return std::nullopt; }
  virtual std::expected<PhysicalPosition, std::string> outer_position() { return PhysicalPosition{}; }
  virtual std::expected<PhysicalSize, std::string> outer_size() { return PhysicalSize{}; }
  virtual std::expected<bool, std::string> is_maximized() { return false; }
  virtual std::expected<bool, std::string> is_minimized() { return false; }

  // The toolkit's window (a GtkWindow*) that dialogs of this window belong to; none where
  // the back-end has no native window.
  virtual void* native_parent() { return nullptr; }
};

// What the program does with a close request of a window: true lets the window close.
using CloseRequestHandler = std::function<bool(const std::shared_ptr<ShellWindow>& window)>;

// The handler the back-ends ask on every close request; none installed: the window closes.
void set_close_request_handler(CloseRequestHandler handler);
// Asks the installed handler; true when the window may close.
bool close_requested(const std::shared_ptr<ShellWindow>& window);

// The live windows by label. A back-end registers its windows when it creates them.
void register_window(const std::shared_ptr<ShellWindow>& window);
void unregister_window(std::string_view label);
std::shared_ptr<ShellWindow> find_window(std::string_view label);

// The application handle of the running back-end (set while its loop runs), for the tray
// and the other callers that hold no invoke message.
void set_running_app(std::shared_ptr<dispatch::App> app);
std::shared_ptr<dispatch::App> running_app();

}  // namespace marvolt::shell
