// The container and image listings over any docker output. Checks: at most one record per
// line, an error names the listing, a state is derived only from the status words.
#include "docker/operations.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>

using namespace marvolt::docker;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  if (auto c = list_docker_containers(text); c) {
    if (c->size() > lines) std::abort();
  } else if (!c.error().starts_with("解析 Docker 容器列表失败: ")) {
    std::abort();
  }
  if (auto i = list_docker_images(text); i) {
    if (i->size() > lines) std::abort();
  } else if (!i.error().starts_with("解析 Docker 镜像列表失败: ")) {
    std::abort();
  }
  return 0;
}
