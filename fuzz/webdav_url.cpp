// The WebDAV configuration's URL: the check, and the file and collection URLs joined from the
// base URL, a remote folder and a file name, as the page and a record id give them. Input: the
// URL, a line break, the remote folder, a line break, the record id. Checks: a check either
// passes or names its reason; a joined URL parses again to itself, names no credentials, and
// every segment added from the folder and the id is one segment: no "/", "?", "#", no "." or
// ".." and nothing above the base's own segments.
#include "http/url.hpp"
#include "models/sync.hpp"
#include "sync/webdav_url.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using namespace marvolt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto first = input.find('\n');
  const auto second = first == std::string_view::npos ? std::string_view::npos : input.find('\n', first + 1);
  models::WebDavConfig config;
  config.url = std::string(input.substr(0, first));
  config.remote_path = first == std::string_view::npos ? "Marvolt/sync" : std::string(input.substr(first + 1, second - first - 1));
  const std::string id = second == std::string_view::npos ? "id" : std::string(input.substr(second + 1));

  if (auto parsed = http::parse_url(config.url); parsed && parsed->special()) {
    // The serialization of an http(s) URL is a fixed point of the parser.
    auto again = http::parse_url(parsed->href());
    if (!again || again->href() != parsed->href()) __builtin_trap();
  }
  if (auto ok = sync::validate_webdav_url(config); !ok) {
    if (ok.error().empty()) __builtin_trap();
    return 0;
  }
  auto base = sync::join_webdav_url(config, {});
  const std::vector<std::string> file{"snapshots", id + ".json"};
  auto url = sync::remote_sync_url(config, file);
  if (!base || !url) return 0;
  auto again = http::parse_url(url->href());
  if (!again || again->href() != url->href()) __builtin_trap();
  if (!url->username.empty() || !url->password.empty()) __builtin_trap();
  std::size_t base_segments = base->path.size();
  if (base_segments == 1 && base->path.front().empty()) base_segments = 0;
  if (url->path.size() < base_segments + 2) __builtin_trap();
  for (std::size_t i = 0; i < url->path.size(); ++i) {
    const std::string& segment = url->path[i];
    if (i < base_segments) {
      if (segment != base->path[i]) __builtin_trap();
      continue;
    }
    if (segment.empty() || segment == "." || segment == ".." || segment.find_first_of("/?#\\") != std::string::npos) {
      __builtin_trap();
    }
  }
  return 0;
}
