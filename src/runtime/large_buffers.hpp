#pragma once
// Room for a large text about to be written whole (a backup of a hundred MiB): its pages are
// made present at once, in one call, instead of one page fault for each 4 KiB while it fills,
// which on a loaded machine costs more than the copy itself. Small sizes only reserve.

#include <cstddef>
#include <future>
#include <string>

namespace marvolt::runtime {

void reserve_large(std::string& text, std::size_t bytes);

// The same room, reserved now, its pages made present on a thread of its own while the caller
// writes into it (a download filling it as it arrives). Until the returned future is ready,
// `text` must not be reallocated, shrunk or freed; its bytes may be written meanwhile.
std::future<void> reserve_large_meanwhile(std::string& text, std::size_t bytes);

}  // namespace marvolt::runtime
