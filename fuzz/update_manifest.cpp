// The update server's answer (parse_manifest): any body either reads into a manifest whose
// fields keep the reader's rules (a version above nothing in particular, an address the
// updater may fetch, a signature file that reads) or is refused, never anything else.
#include "shell/updater_manifest.hpp"
#include "shell/updater_signature.hpp"

#include <cstdlib>
#include <string_view>

using namespace marvolt::shell::updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto manifest = parse_manifest(body);
  if (!manifest) return 0;
  if (!check_fetch_url(manifest->url) || !parse_signature(manifest->signature)) std::abort();
  if (marvolt::context::to_string(manifest->version) != manifest->version_text) std::abort();
  return 0;
}
