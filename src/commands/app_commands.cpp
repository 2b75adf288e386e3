#include "commands/app_commands.hpp"

#include "runtime/logging.hpp"
#include "runtime/ui_thread.hpp"


namespace marvolt::commands {

std::string greet(const std::string& name) {
  return "Hello, " + name + "! You've been greeted from the native core!";
}

namespace {

// Runs on the runtime; the window operations themselves happen on the UI thread.
boost::asio::awaitable<void> show_main_window(std::shared_ptr<dispatch::Window> window) {
  logging::app()->info("[window] show_main_window called");
  if (window) {
    // A failure to centre, show or focus is ignored. The closure is a named local: g++ 12
    // destroys a temporary closure in a co_await expression twice.
    auto show = [window] { (void)window->show(); };
    co_await runtime::run_on_ui(std::move(show));
  }
  logging::app()->info("[window] show_main_window completed");
}

}  // namespace

void register_app_commands(dispatch::CommandTable& table) {
  using namespace dispatch;
  table.sync("greet", [](std::string name) { return greet(name); }, arg<std::string>("name"));
  table.async("show_main_window", show_main_window, calling_window());
}

}  // namespace marvolt::commands
