#pragma once
// Work that must be done before the process ends, so that quitting loses no data: session
// log writers and recordings flush and close their files, local terminals and serial ports
// end. Every owner of such a resource adds a hook while the resource is open and removes it
// when the resource closes. The quit sequence runs the hooks (newest first) and then flushes
// the log; a restart does the same before it replaces the process.

#include <cstdint>
#include <functional>
#include <string>

namespace marvolt::runtime {

using QuitHook = std::function<void()>;

// Returns the id that remove_quit_hook takes. Callable from any thread.
std::uint64_t add_quit_hook(std::string name, QuitHook hook);
void remove_quit_hook(std::uint64_t id);

// Runs every hook once (a hook that throws is logged and skipped), removes them all, and
// flushes the log. Called on the UI thread; hooks must not wait on the UI thread.
void run_quit_hooks();

}  // namespace marvolt::runtime
