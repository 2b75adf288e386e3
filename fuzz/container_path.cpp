// validate_container_path and validate_file_name over any text. Checks: a normalised path is
// absolute, has no "." or ".." part, no doubled or trailing slash, and normalises to itself.
#include "docker/container_files.hpp"

#include <cstdlib>

using namespace marvolt::docker;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)validate_file_name(text);
  auto p = validate_container_path(text);
  if (!p) return 0;
  if (!p->starts_with('/') || p->size() > text.size() + 1) std::abort();
  if (*p != "/" && (p->ends_with('/') || p->find("//") != std::string::npos)) std::abort();
  if (p->find("/./") != std::string::npos || p->find("/../") != std::string::npos || p->ends_with("/..") ||
      p->ends_with("/."))
    std::abort();
  auto again = validate_container_path(*p);
  if (!again || *again != *p) std::abort();
  return 0;
}
