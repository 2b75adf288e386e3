// decode_wsl_output and parse_wsl_line: any bytes decode to valid UTF-8, and every record
// read from them is well formed.
#include "commands/wsl_listing.hpp"
#include "runtime/utf8.hpp"

#include <cstdlib>
#include <span>

using namespace marvolt;

namespace {

bool well_formed(const models::WslDistribution& d) {
  if (d.name.empty() || !d.state || d.state->empty() || !d.version) return false;
  if (!utf8::is_valid(d.name) || !utf8::is_valid(*d.state)) return false;
  if (d.name.find('\0') != std::string::npos || d.name.find("  ") != std::string::npos) return false;
  return commands::trim_white_space(d.name) == d.name && commands::trim_white_space(*d.state) == *d.state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = commands::decode_wsl_output(std::span(data, size));
  if (!utf8::is_valid(text)) std::abort();
  for (const auto& d : commands::parse_wsl_listing(text)) {
    if (!well_formed(d)) std::abort();
  }
  // A line straight from the bytes, as the parser may be given text it did not decode.
  if (auto d = commands::parse_wsl_line(std::string_view(reinterpret_cast<const char*>(data), size))) {
    if (!well_formed(*d)) std::abort();
  }
  return 0;
}
