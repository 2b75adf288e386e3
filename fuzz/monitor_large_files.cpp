// parse_large_files over any host text. Checks: only du lines (a size, then a path from "/"),
// each path once, the byte count that of the size text.
#include "monitor/large_files.hpp"

#include <cstdlib>
#include <set>

using namespace marvolt::monitor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::set<std::string> paths;
  const std::size_t limit = size ? data[0] % 16 : 0;
  if (parse_large_files(text, limit).size() > limit) std::abort();
  for (const auto& f : parse_large_files(text)) {
    if (!f.path.starts_with('/') || !paths.insert(f.path).second) std::abort();
    if (f.size.empty() || f.size.find_first_not_of("0123456789.KMGT") != std::string::npos) std::abort();
    if (f.path.find('\x1b') != std::string::npos || f.size_bytes != size_text_bytes(f.size)) std::abort();
  }
  return 0;
}
