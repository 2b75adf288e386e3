/*
 * Handles close requests, tray actions, window commands from the page and later launches of the
 * program. Quitting from the page and from the tray both end in `quit_sequence`; until that has
 * raised QUITTING, a close request is only passed to the page as an event. Later launches wait in
 * PendingSingleInstanceArgs, guarded by its mutex, until the page takes them and answers each
 * through `single_instance_answer`.
 */
#include "commands/window_commands.hpp"

#include "models/json.hpp"
#include "runtime/events.hpp"
#include "runtime/logging.hpp"
#include "runtime/quit_hooks.hpp"

namespace marvolt::commands {

std::atomic<bool> QUITTING{false};

void quit_sequence(dispatch::App& app) {
  // The flag goes up before the hooks and the exit: a close request arriving from here on must
  // find it set, or `on_close_request` would hold the window and ask the page again.
  QUITTING.exchange(true);
  runtime::run_quit_hooks();
  app.exit(0);
}

void restore_main_window() {
  auto shell = desktop();
  // The warning covers both cases, no installed desktop and a desktop that could not restore the
  // window.
  if (!shell || !shell->restore_main_window()) {
    logging::app()->warn("[window] restore_main_window skipped: main window not found");
  }
}

bool on_close_request() {
  if (QUITTING.load()) {
    // Whatever opened since the quit began closes too (normally nothing is left).
    runtime::run_quit_hooks();
    return true;
  }
  // The window keeps its state; the page decides between the tray and quitting.
  runtime::emit(kCloseRequestEvent, nullptr);
  return false;
}

void on_tray_menu_event(std::string_view item_id) {
  if (item_id == kTrayShowItem) {
    restore_main_window();
  } else if (item_id == kTrayQuitItem) {
    auto shell = desktop();
    // Without a desktop or a running application the menu item does nothing.
    if (auto app = shell ? shell->running_app() : nullptr) quit_sequence(*app);
  }
}

void on_tray_icon_event(const TrayIconEvent& event) {
  // Only the release of the left button counts, so a press followed by its release restores the
  // window once.
  if (event.kind == TrayIconEvent::Kind::Click && event.button == MouseButton::Left &&
      event.state == MouseButtonState::Up) {
    restore_main_window();
  }
}

void on_single_instance(const models::SingleInstanceLaunch& record) {
  // The link of a launch reaches the page as a deep link before the launch itself.
  if (auto shell = desktop()) shell->note_later_launch(record.argv);
  restore_main_window();
  // The launch is queued before the event goes out, so a page that reacts by taking the pending
  // launches finds it. The lock ends with this block and is not held during the emit.
  if (auto pending = dispatch::managed_state().get<PendingSingleInstanceArgs>()) {
    std::lock_guard lock(pending->mutex);
    pending->launches.push_back(record);
  } else {
    logging::app()->warn("[cli] 无法缓存单实例命令行参数");
  }
  runtime::emit(kSingleInstanceEvent, models::write_value(record));
}

std::expected<void, std::string> app_hide_to_tray(const std::shared_ptr<dispatch::Window>& window) {
  if (!window) return std::unexpected(std::string("no calling window"));
  // Without a tray nothing could bring a hidden window back while its sessions live on:
  // it is minimised instead.
  if (!tray_available()) {
    auto shell = desktop();
    if (shell && shell->minimize_main_window()) return {};
  }
  return window->hide();
}

boost::json::value desktop_capabilities() {
  auto shell = desktop();
  // With no desktop installed a default DesktopAbilities is reported, so the page still gets all
  // three keys.
  const DesktopAbilities a = shell ? shell->abilities() : DesktopAbilities{};
  return boost::json::object{{"nativeDialogs", a.native_dialogs}, {"browserFiles", a.browser_files}, {"tray", a.tray}};
}

void app_quit(const std::shared_ptr<dispatch::App>& app) {
  if (app) quit_sequence(*app);
}

std::vector<models::SingleInstanceLaunch> take_pending_single_instance_args(PendingSingleInstanceArgs& pending) {
  std::vector<models::SingleInstanceLaunch> taken;
  std::function<void(std::uint64_t)> on_taken;
  {
    // The swap empties the queue under the lock, so no launch is handed out twice. The hook is
    // copied here and called after the lock is released, so it may use `pending` itself without a
    // deadlock. Launches without a `launchId` are returned but not reported to the hook.
    std::lock_guard lock(pending.mutex);
    taken.swap(pending.launches);
    on_taken = pending.on_taken;
  }
  if (on_taken) {
    for (const auto& launch : taken)
      if (launch.launchId) on_taken(*launch.launchId);
  }
  return taken;
}

void single_instance_answer(PendingSingleInstanceArgs& pending, std::uint64_t launch_id,
                            std::optional<std::string> refusal) {
  std::function<void(std::uint64_t, std::optional<std::string>)> on_answer;
  {
    std::lock_guard lock(pending.mutex);
    // Copied under the lock and called outside it, as in `take_pending_single_instance_args`.
    on_answer = pending.on_answer;
  }
  if (on_answer) on_answer(launch_id, std::move(refusal));
}

void register_window_commands(dispatch::CommandTable& table) {
  using namespace dispatch;
  table.sync("app_quit", [](std::shared_ptr<App> app) { app_quit(app); }, app_handle());
  table.sync(
      "app_hide_to_tray", [](std::shared_ptr<Window> window) { return app_hide_to_tray(window); }, calling_window());
  table.sync("desktop_capabilities", [] { return desktop_capabilities(); });
  table.sync(
      "take_pending_single_instance_args",
      [](std::shared_ptr<PendingSingleInstanceArgs> pending) { return take_pending_single_instance_args(*pending); },
      state<PendingSingleInstanceArgs>("pending"));
  // `launchId` is required; leaving out `refusal` accepts the launch.
  table.sync(
      "single_instance_answer",
      [](std::shared_ptr<PendingSingleInstanceArgs> pending, std::uint64_t id, std::optional<std::string> refusal) {
        single_instance_answer(*pending, id, std::move(refusal));
      },
      state<PendingSingleInstanceArgs>("pending"), arg<std::uint64_t>("launchId"), opt<std::string>("refusal"));
}

}  // namespace marvolt::commands
