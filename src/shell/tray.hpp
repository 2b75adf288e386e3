#pragma once
// The tray icon: a StatusNotifierItem through libayatana-appindicator3. Without a session
// bus or a StatusNotifierItem host there is no tray; start-up goes on without it.
//
// An application indicator exports its menu as the item's menu, so hosts open the menu on
// the primary click and report no pointer events of their own; the middle click (the
// item's secondary activation) is wired to the menu's first item. Pointer events reach
// `on_icon` from hosts that report them.

#include "commands/desktop.hpp"
#include "context/app_config.hpp"

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::shell {

struct TrayMenuItem {
  std::string id;
  std::string label;
  bool enabled = true;
};

// The pointer events the program's tray handler takes.
using commands::MouseButton;
using commands::MouseButtonState;
using commands::TrayIconEvent;

struct TraySpec {
  std::string id;  // "main-tray"
  std::string tooltip;
  context::WindowIcon icon;
  std::vector<TrayMenuItem> menu;
  bool menu_on_left_click = false;
  std::function<void(std::string_view item_id)> on_menu;
  std::function<void(const TrayIconEvent&)> on_icon;
};

enum class TrayOutcome { Created, NoHost };

// Builds the tray icon on the UI thread. NoHost: no session bus or no tray host (logged
// once as a warning by the caller). An error: an item, the menu or the icon could not be
// built.
std::expected<TrayOutcome, std::string> create_tray(const TraySpec& spec);

}  // namespace marvolt::shell
