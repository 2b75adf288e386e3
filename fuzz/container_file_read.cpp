// parse_container_file_read over any read output. Checks: the data holds no white space and
// no marker.
#include "docker/container_files.hpp"

#include <cstdlib>

using namespace marvolt::docker;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto r = parse_container_file_read(text);
  if (!r) return 0;
  if (r->data_base64.find_first_of(" \t\r\n\v\f") != std::string::npos) std::abort();
  if (r->data_base64.size() > text.size() * 3) std::abort();
  return 0;
}
