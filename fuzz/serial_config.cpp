// The reader of a host's stored serial settings (SerialConfigForHost): any text either
// reads, and then writes back to a text that reads as the same record, or is refused.
#include "models/host.hpp"

#include <cstdlib>
#include <string_view>

using namespace marvolt::models;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = serial_config_from_text(text);
  if (!config) return 0;
  auto again = serial_config_from_text(serialize_serial_config(*config));
  if (!again || !(*again == *config)) std::abort();
  return 0;
}
