#pragma once
// What the window commands need of the desktop around them: the main window, the running
// application and the deep-link handling of a later launch. The shell implements this for
// its back-end (a GTK window, or the serve back-end's browser tab) and installs it while its
// loop runs; the commands never see windows, trays or sockets themselves, so nothing here
// depends on the shell.

#include "dispatch/invoke.hpp"

#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace marvolt::commands {

// The label of the program's one window.
inline constexpr std::string_view kMainWindowLabel = "main";

// What the back-end offers the page beside the commands: native file choosers (the window,
// or the tests' scripted answers), the browser's own file transfers (the serve back-end), and
// a tray to hide the window to.
struct DesktopAbilities {
  bool native_dialogs = false;
  bool browser_files = false;
  bool tray = false;
};

class Desktop {
 public:
  virtual ~Desktop() = default;
  // Shows the main window without moving it, restores it from the minimised state and gives
  // it the focus, each step on its own (a failure of one does not stop the others). False
  // when there is no main window.
  virtual bool restore_main_window() = 0;
  // The application whose loop runs (null before it runs and after it ended).
  virtual std::shared_ptr<dispatch::App> running_app() = 0;
  // A later launch's command line, for its deep link (a link reaches the page before the
  // launch itself).
  virtual void note_later_launch(std::span<const std::string> argv) = 0;
  // Minimises the main window; false when there is none.
  virtual bool minimize_main_window() = 0;
  virtual DesktopAbilities abilities() = 0;
};

// Whether the tray icon was made (set by the setup hook; false until then).
void set_tray_available(bool available);
bool tray_available();

// Installed by the shell when its loop starts, removed (null) when it ends. Without one the
// window operations do nothing.
void install_desktop(std::shared_ptr<Desktop> desktop);
std::shared_ptr<Desktop> desktop();

// A pointer event on the tray icon, as the tray reports it.
enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Up, Down };
struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  MouseButtonState state = MouseButtonState::Up;
};

}  // namespace marvolt::commands
