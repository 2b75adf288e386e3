#include "runtime/large_buffers.hpp"

#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace marvolt::runtime {

void reserve_large(std::string& text, std::size_t bytes) {
  text.reserve(bytes);
#ifdef MADV_POPULATE_WRITE
  if (bytes < 8 * 1024 * 1024) return;
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(text.data());
  const std::uintptr_t from = (begin + page - 1) & ~(page - 1);
  const std::uintptr_t to = (begin + text.capacity()) & ~(page - 1);
  // Only advice: a kernel without it (before 5.14) faults the pages in as they are written.
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#endif
}

}  // namespace marvolt::runtime
