/*
 * Checks hiding and the reported abilities against a fake window and a fake desktop that count
 * their calls. The commands find the desktop through process-wide state, so each test installs its
 * own and ends by installing null.
 */
#include "commands/window_commands.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace marvolt::commands {
namespace {

struct CountingWindow : dispatch::Window {
  int hidden = 0;
  std::string label() const override { return "main"; }
  std::expected<void, std::string> show() override { return {}; }
  std::expected<void, std::string> hide() override {
    ++hidden;
    return {};
  }
};

// Minimising succeeds and is counted; `reported` lets a test choose the abilities.
struct CountingDesktop : Desktop {
  int minimised = 0;
  DesktopAbilities reported;
  bool restore_main_window() override { return true; }
  std::shared_ptr<dispatch::App> running_app() override { return nullptr; }
  void note_later_launch(std::span<const std::string>) override {}
  bool minimize_main_window() override {
    ++minimised;
    return true;
  }
  DesktopAbilities abilities() override { return reported; }
};

TEST(HideToTray, HidesOnlyWhereATrayCanBringTheWindowBack) {
  struct Case {
    bool tray;
    int hidden, minimised;
  };
  // With a tray the window is hidden once and nothing is minimised; without one it is the reverse.
  // The window and desktop are new for each case, so the counts do not add up across cases.
  for (const Case c : {Case{true, 1, 0}, Case{false, 0, 1}}) {
    auto shell = std::make_shared<CountingDesktop>();
    install_desktop(shell);
    set_tray_available(c.tray);
    auto window = std::make_shared<CountingWindow>();
    EXPECT_TRUE(app_hide_to_tray(window).has_value());
    EXPECT_EQ(window->hidden, c.hidden) << "tray " << c.tray;
    EXPECT_EQ(shell->minimised, c.minimised) << "tray " << c.tray;
  }
  install_desktop(nullptr);
  set_tray_available(false);
}

TEST(HideToTray, ThePageLearnsWhatTheDesktopCanDo) {
  auto shell = std::make_shared<CountingDesktop>();
  install_desktop(shell);
  shell->reported = {.native_dialogs = false, .browser_files = true, .tray = false};
  EXPECT_EQ(desktop_capabilities(), (boost::json::value{{"nativeDialogs", false}, {"browserFiles", true}, {"tray", false}}));
  // Each flag is the opposite of the first round, so a fixed value would fail. The desktop is not
  // installed again, which shows that the abilities are read at each call.
  shell->reported = {.native_dialogs = true, .browser_files = false, .tray = true};
  EXPECT_EQ(desktop_capabilities(), (boost::json::value{{"nativeDialogs", true}, {"browserFiles", false}, {"tray", true}}));
  install_desktop(nullptr);
  EXPECT_EQ(desktop_capabilities(), (boost::json::value{{"nativeDialogs", false}, {"browserFiles", false}, {"tray", false}}));
}

}  // namespace
}  // namespace marvolt::commands
