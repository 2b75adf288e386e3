/*
 * Runs the shell from start to exit and gives the window commands a view of it. run_shell() starts
 * the runtime, installs a ShellDesktop, then blocks in one of two back-ends until that returns the
 * exit code. The desktop looks the main window up by label at each call, so it keeps no window
 * pointer.
 */
#include "shell/shell.hpp"

#include "commands/desktop.hpp"
#include "runtime/runtime.hpp"
#include "shell/deep_link.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "shell/loop_app.hpp"
#include "shell/serve/serve_backend.hpp"
#include "shell/window.hpp"

#include <cstdlib>

namespace marvolt::shell {
namespace {

// The desktop as the window commands see it: the registered main window and the back-end's
// running application.
class ShellDesktop final : public commands::Desktop {
 public:
  explicit ShellDesktop(bool serve) : serve_(serve) {}
  bool restore_main_window() override {
    auto window = find_window(commands::kMainWindowLabel);
    if (!window) return false;
    (void)window->show_in_place();
    (void)window->unminimize();
    (void)window->set_focus();
    return true;
  }
  std::shared_ptr<dispatch::App> running_app() override { return shell::running_app(); }
  void note_later_launch(std::span<const std::string> argv) override { deep_link::note_later_launch(argv); }
  bool minimize_main_window() override {
    auto window = find_window(commands::kMainWindowLabel);
    return window && window->minimize().has_value();
  }
  commands::DesktopAbilities abilities() override {
    commands::DesktopAbilities a;
    // The tests' scripted dialog answers stand in for the window's choosers.
    const char* scripted = std::getenv("MARVOLT_DIALOG_RESPONSES");
    // With serve_ set, a non-empty variable still turns dialogs on; an empty one counts as unset.
    a.native_dialogs = !serve_ || (scripted && *scripted);
    a.browser_files = serve_;
    a.tray = commands::tray_available();
    return a;
  }

 private:
  bool serve_;
};

}  // namespace

int run_shell(const context::ApplicationContext& context, const ShellOptions& options) {
  runtime::start();
  // Installed before the back-end runs and cleared after it returns, so commands have the desktop
  // for the whole loop.
  commands::install_desktop(std::make_shared<ShellDesktop>(options.serve));
  const int status = options.serve ? serve::run(context, options) : gtk::run(context, options);
  commands::install_desktop(nullptr);
  return status;
}

}  // namespace marvolt::shell
