/*
 * Keeps a process-wide list of named callbacks to run when the program ends. Entries are added and
 * removed by id under one mutex; a run takes the whole list out, calls it from last to first and
 * flushes the log.
 */
#include "runtime/quit_hooks.hpp"

#include "runtime/logging.hpp"

#include <exception>
#include <mutex>
#include <vector>

namespace marvolt::runtime {
namespace {

struct Hook {
  std::uint64_t id;
  std::string name;
  QuitHook fn;
};

struct Hooks {
  std::mutex mutex;
  std::vector<Hook> hooks;
  std::uint64_t next_id = 1;
};

Hooks& hooks() {
  static auto* h = new Hooks();
  return *h;
}

}  // namespace

std::uint64_t add_quit_hook(std::string name, QuitHook hook) {
  auto& h = hooks();
  std::lock_guard lock(h.mutex);
  const auto id = h.next_id++;
  h.hooks.push_back({id, std::move(name), std::move(hook)});
  return id;
}

void remove_quit_hook(std::uint64_t id) {
  auto& h = hooks();
  std::lock_guard lock(h.mutex);
  std::erase_if(h.hooks, [id](const Hook& x) { return x.id == id; });
}

void run_quit_hooks() {
  std::vector<Hook> taken;
  {
    auto& h = hooks();
    std::lock_guard lock(h.mutex);
    // The shared list is now empty, so a second run only flushes the log unless hooks were added
    // since, and remove_quit_hook no longer stops a hook taken here.
    taken.swap(h.hooks);
  }
  // Outside the lock: a hook closing its resource removes its own (already taken) entry.
  for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
    try {
      it->fn();
    } catch (const std::exception& e) {
      logging::app()->warn("[quit] {} failed while closing: {}", it->name, e.what());
    } catch (...) {
      logging::app()->warn("[quit] {} failed while closing", it->name);
    }
  }
  logging::flush();
}

}  // namespace marvolt::runtime
