#pragma once
// Room for a large text about to be written whole (a backup of a hundred MiB): its pages are
// made present at once, in one call, instead of one page fault for each 4 KiB while it fills,
// which on a loaded machine costs more than the copy itself. Small sizes only reserve.

#include <cstddef>
#include <string>

namespace marvolt::runtime {

void reserve_large(std::string& text, std::size_t bytes);

}  // namespace marvolt::runtime
