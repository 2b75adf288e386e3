// parse_container_dir_listing over any listing a container prints. Checks: every row's path
// is a child of the folder, its name a valid file name, folders come first.
#include "docker/container_files.hpp"

#include <cstdlib>
#include <string>

using namespace marvolt::docker;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (std::string_view dir : {"/", "/srv/app"}) {
    auto rows = parse_container_dir_listing(dir, text);
    if (!rows) continue;
    bool others = false;
    for (const auto& r : *rows) {
      const std::string prefix = dir == "/" ? "/" : std::string(dir) + "/";
      if (!r.path.starts_with(prefix) || r.path.find('\n') != std::string::npos) std::abort();
      if (!validate_file_name(r.name)) std::abort();
      if (r.kind != "file" && r.kind != "folder" && r.kind != "other") std::abort();
      if (r.kind == "folder" && others) std::abort();
      others = others || r.kind != "folder";
    }
  }
  return 0;
}
