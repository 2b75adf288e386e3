#include "shell/shell.hpp"

#include "commands/desktop.hpp"
#include "runtime/runtime.hpp"
#include "shell/deep_link.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "shell/loop_app.hpp"
#include "shell/serve/serve_backend.hpp"
#include "shell/window.hpp"

namespace marvolt::shell {
namespace {

// The desktop as the window commands see it: the registered main window and the back-end's
// running application.
class ShellDesktop final : public commands::Desktop {
 public:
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
};

}  // namespace

int run_shell(const context::ApplicationContext& context, const ShellOptions& options) {
  runtime::start();
  commands::install_desktop(std::make_shared<ShellDesktop>());
  const int status = options.serve ? serve::run(context, options) : gtk::run(context, options);
  commands::install_desktop(nullptr);
  return status;
}

}  // namespace marvolt::shell
