#include "setup.hpp"

#include "commands/window_commands.hpp"
#include "db/init.hpp"
#include "db/init_log.hpp"
#include "runtime/app_paths.hpp"
#include "runtime/logging.hpp"
#include "session/ssh/live_tunnels.hpp"
#include "shell/deep_link.hpp"
#include "runtime/events.hpp"
#include "shell/tray.hpp"
#include "shell/window.hpp"
#include "utils/crypto.hpp"
#include "utils/elapsed.hpp"

#include <filesystem>

namespace marvolt {
namespace {

std::string since(std::chrono::steady_clock::time_point t) { return format_elapsed(std::chrono::steady_clock::now() - t); }

}  // namespace

void fit_main_window(std::chrono::steady_clock::time_point start) {
  auto window = shell::find_window(commands::kMainWindowLabel);
  if (!window) return;
  // The page draws its own title bar.
  (void)window->set_decorations(false);
  auto monitor = window->current_monitor();
  if (!monitor || !*monitor) return;
  (void)window->set_size(shell::fit_to_monitor((*monitor)->size, (*monitor)->scale_factor));
  (void)window->center();
  auto position = window->outer_position();
  auto size = window->outer_size();
  if (position && size) {
    logging::app()->info("[启动 +{}] 窗口设置完成: size={} position={}", since(start), shell::debug_form(*size),
                         shell::debug_form(*position));
  }
}

std::expected<void, std::string> setup_app(std::chrono::steady_clock::time_point start, const SetupEnvironment& env) {
  auto log = logging::app();
  log->info("[启动 +{}] setup 开始", since(start));

  // The key file of the local-storage encryption lives in the application data folder, which
  // is private to the user. Without a data folder the store's start-up fails next, with the
  // reason; there is no other place for the key.
  if (auto data_dir = paths::app_data_dir()) {
    (void)paths::ensure_private_dir(*data_dir);  // a failure shows next, in the store
    crypto::key_file_path(*data_dir);
  }

  // Tunnels find their SSH sessions through the session registry.
  session::ssh::install_live_tunnels();

  // The page does not exist yet (the window's page is still loading, and no browser has
  // connected to the serve back-end): the progress is kept for it until it listens.
  runtime::keep_for_late_listeners("db-init-progress", 32);
  const auto db_start = std::chrono::steady_clock::now();
  auto db = db::init_database([](const db::DbInitProgress& progress) {
    runtime::emit("db-init-progress", db::to_json(progress));
  });
  if (!db) {
    // Without a store the program cannot work, but ending here would leave the user with a
    // line on stderr at best. Start-up goes on without the store: the failure is the last
    // kept progress event, so the page's initialisation dialog shows it, with the log, as
    // soon as the page listens, and offers to quit. Commands that need the store answer
    // "数据库尚未初始化" meanwhile.
    const std::string text = db::init_failure_text(db.error());
    db::log_db_init_failure(text);
    log->error("[启动 +{}] {}", since(start), text);
    runtime::emit("db-init-progress", db::to_json(db::failed_progress(text)));
  } else {
    log->info("[启动 +{}] 数据库初始化完成 (耗时 {})", since(start), since(db_start));
  }

  if (env.context && env.windowed) {
    // Links open the window; the serve back-end has none to open them in. A failure leaves
    // links unregistered; the program works without them.
    (void)shell::deep_link::register_schemes(env.context->config.deep_link_schemes);
  }

  if (env.windowed) {
    fit_main_window(start);

    if (!env.context || env.context->default_window_icon.rgba.empty()) return std::unexpected(std::string("缺少托盘图标"));
    shell::TraySpec tray;
    tray.id = "main-tray";
    tray.tooltip = "Marvolt";
    tray.icon = env.context->default_window_icon;
    tray.menu = {{std::string(commands::kTrayShowItem), "显示主窗口", true},
                 {std::string(commands::kTrayQuitItem), "退出", true}};
    tray.menu_on_left_click = false;
    tray.on_menu = commands::on_tray_menu_event;
    tray.on_icon = commands::on_tray_icon_event;
    auto created = shell::create_tray(tray);
    if (!created) return std::unexpected(created.error());
    if (*created == shell::TrayOutcome::NoHost) {
      log->warn("[tray] 没有可用的系统托盘（无会话总线或托盘宿主），继续启动");
    }
    commands::set_tray_available(*created == shell::TrayOutcome::Created);
  }

  log->info("[启动 +{}] setup 完成，等待前端加载", since(start));
  return {};
}

}  // namespace marvolt
