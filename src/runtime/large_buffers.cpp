#include "runtime/large_buffers.hpp"

#include <cstdint>
#include <system_error>

#include <sys/mman.h>
#include <unistd.h>

namespace marvolt::runtime {

namespace {

constexpr std::size_t kLarge = 8 * 1024 * 1024;

// Makes the whole pages of [begin, begin + bytes) present.
void populate(char* begin, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto first = reinterpret_cast<std::uintptr_t>(begin);
  const std::uintptr_t from = (first + page - 1) & ~(page - 1);
  const std::uintptr_t to = (first + bytes) & ~(page - 1);
  // Only advice: a kernel without it (before 5.14) faults the pages in as they are written.
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
  (void)begin;
  (void)bytes;
#endif
}

}  // namespace

void reserve_large(std::string& text, std::size_t bytes) {
  text.reserve(bytes);
  if (bytes >= kLarge) populate(text.data(), text.capacity());
}

std::future<void> reserve_large_meanwhile(std::string& text, std::size_t bytes) {
  text.reserve(bytes);
  if (bytes < kLarge) {
    std::promise<void> done;
    done.set_value();
    return done.get_future();
  }
  try {
    return std::async(std::launch::async, populate, text.data(), text.capacity());
  } catch (const std::system_error&) {
    // No thread to spare: made present here instead.
    populate(text.data(), text.capacity());
    std::promise<void> done;
    done.set_value();
    return done.get_future();
  }
}

}  // namespace marvolt::runtime
