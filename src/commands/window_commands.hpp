#pragma once
// The main window's life around the page: closing holds the window and asks the page,
// hiding to the tray, quitting (from the page or the tray), bringing the window back, and
// the hand-over of later launches of the program.

#include "commands/desktop.hpp"
#include "dispatch/command_table.hpp"
#include "models/results.hpp"

#include <boost/json/value.hpp>

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::commands {

inline constexpr std::string_view kCloseRequestEvent = "app:close-request";
inline constexpr std::string_view kSingleInstanceEvent = "single-instance";
inline constexpr std::string_view kTrayShowItem = "tray_show";
inline constexpr std::string_view kTrayQuitItem = "tray_quit";

// Set once at the start of the quit sequence, never reset.
extern std::atomic<bool> QUITTING;

// The later launches of the program, oldest first, until the page takes them. The hooks
// reach the launches' launchers, which wait for the page's answer: `on_taken` when a page took
// a launch, `on_answer` with the page's decision (nothing: accepted; a text: refused).
struct PendingSingleInstanceArgs {
  std::mutex mutex;
  std::vector<models::SingleInstanceLaunch> launches;
  std::function<void(std::uint64_t)> on_taken;
  std::function<void(std::uint64_t, std::optional<std::string>)> on_answer;
};

// Raises QUITTING, closes what must not be lost or left running (the quit hooks: local
// terminals, serial ports, session logs and recordings), flushes the log and asks the
// application to exit with status 0.
void quit_sequence(dispatch::App& app);

// Shows the main window, restores it from the minimised state and focuses it; a missing
// window is logged.
void restore_main_window();

// The close-request handler of every window: true lets it close (only while quitting).
bool on_close_request();

void on_tray_menu_event(std::string_view item_id);
void on_tray_icon_event(const TrayIconEvent& event);

// A later launch handed over by the single-instance socket; runs on the UI thread.
void on_single_instance(const models::SingleInstanceLaunch& launch);

// Hides the calling window; without a tray it minimises the main window instead.
std::expected<void, std::string> app_hide_to_tray(const std::shared_ptr<dispatch::Window>& window);
// {"nativeDialogs", "browserFiles", "tray"}: what the page's file and close flows may use.
boost::json::value desktop_capabilities();
void app_quit(const std::shared_ptr<dispatch::App>& app);
std::vector<models::SingleInstanceLaunch> take_pending_single_instance_args(PendingSingleInstanceArgs& pending);
// The page's decision on a later launch it took: `refusal` unset accepts it, a text refuses it
// (its launcher prints the text and ends with 1).
void single_instance_answer(PendingSingleInstanceArgs& pending, std::uint64_t launch_id,
                            std::optional<std::string> refusal);

void register_window_commands(dispatch::CommandTable& table);

}  // namespace marvolt::commands
