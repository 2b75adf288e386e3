/*
 * Passes tasks to an installed poster, or runs them at once on the caller's thread while there is
 * none; the installing thread counts as the UI thread.
 */
#include "runtime/ui_thread.hpp"

#include <mutex>
#include <thread>

namespace marvolt::runtime {
namespace {
std::mutex g_mutex;
UiPoster g_poster;
std::thread::id g_ui_thread;
}  // namespace

void install_ui_poster(UiPoster poster) {
  std::lock_guard lock(g_mutex);
  g_poster = std::move(poster);
  g_ui_thread = std::this_thread::get_id();
}

void post_ui(UiTask task) {
  UiPoster poster;
  {
    std::lock_guard lock(g_mutex);
    // Copied so that the poster runs unlocked and may call back into these functions.
    poster = g_poster;
  }
  if (poster) {
    poster(std::move(task));
  } else {
    task();
  }
}

bool on_ui_thread() {
  std::lock_guard lock(g_mutex);
  return g_ui_thread == std::this_thread::get_id();
}

}  // namespace marvolt::runtime
