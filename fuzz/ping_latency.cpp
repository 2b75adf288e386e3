// decode_ping_output and parse_ping_latency over any bytes ping could print. Checks: the
// decoded text is valid UTF-8; a latency read from it is read again the same from the text
// with other output around it on lines of their own.
#include "monitor/ping.hpp"
#include "runtime/utf8.hpp"

#include <cstdlib>

using namespace marvolt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = monitor::decode_ping_output(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!utf8::is_valid(text)) std::abort();
  const auto ms = monitor::parse_ping_latency(text);
  if (ms != monitor::parse_ping_latency(text + "\n\n--- statistics ---\n")) std::abort();
  return 0;
}
