#include "commands/desktop.hpp"

#include <atomic>
#include <mutex>

namespace marvolt::commands {
namespace {

struct Slot {
  std::mutex mutex;
  std::shared_ptr<Desktop> desktop;
};

Slot& slot() {
  static Slot* s = new Slot();  // used until the process ends, by any thread
  return *s;
}

std::atomic<bool> tray_made{false};

}  // namespace

void set_tray_available(bool available) { tray_made.store(available); }
bool tray_available() { return tray_made.load(); }

void install_desktop(std::shared_ptr<Desktop> desktop) {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  s.desktop = std::move(desktop);
}

std::shared_ptr<Desktop> desktop() {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  return s.desktop;
}

}  // namespace marvolt::commands
