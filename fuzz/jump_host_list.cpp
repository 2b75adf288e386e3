// The reader of a session's jump-host chain (`jumpHostsJson`, sent by the page and stored in
// saved settings): any text either reads as a list, which writes back to a text that reads
// as the same list, or is refused with a message. It never crashes.
#include "models/host.hpp"

#include <cstdlib>
#include <string_view>

using namespace marvolt::models;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto hops = jump_host_list_from_text(text);
  if (!hops) {
    if (hops.error().empty()) std::abort();
    return 0;
  }
  auto again = jump_host_list_from_text(write_text(*hops));
  if (!again || !(*again == *hops)) std::abort();
  return 0;
}
