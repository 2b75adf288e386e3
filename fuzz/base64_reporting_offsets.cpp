// The container transfers' base64 decoder. Checks: it accepts exactly what the plain decoder
// accepts, with the same bytes, and what it decodes encodes back to the text.
#include "runtime/base64.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto a = marvolt::base64::decode_reporting_offsets(text);
  auto b = marvolt::base64::decode(text);
  if (a.has_value() != b.has_value()) std::abort();
  if (a && (*a != *b || marvolt::base64::encode(*a) != text)) std::abort();
  if (!a && a.error().empty()) std::abort();
  return 0;
}
