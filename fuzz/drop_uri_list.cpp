// The list of URIs another program hands over when files are dropped on the window.
// Checks: every path it gives is absolute, well-formed UTF-8, free of NUL, within the
// length limit and given once; no more paths than the limit.
#include "runtime/utf8.hpp"
#include "shell/drop_paths.hpp"

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto got = marvolt::shell::paths_from_uri_list(input);
  if (got.paths.size() > marvolt::shell::kMaxDroppedPaths) std::abort();
  std::set<std::string_view> seen;
  for (const auto& path : got.paths) {
    if (path.empty() || path.front() != '/') std::abort();
    if (path.size() > marvolt::shell::kMaxDroppedPathBytes) std::abort();
    if (path.find('\0') != std::string_view::npos) std::abort();
    if (!marvolt::utf8::is_valid(path)) std::abort();
    if (!seen.insert(path).second) std::abort();
  }
  return 0;
}
