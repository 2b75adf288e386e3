// The JSON text reader of the records (parse_text). Checks: an error names a place inside the
// text; the reader accepts exactly the texts a strict JSON parser accepts (Boost.JSON, bar the
// depth and number-range limits); what it reads, written by our writer and read again, is the
// same value.
#include "models/json_text.hpp"

#include <boost/json/error.hpp>
#include <boost/json/parse.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <string_view>

using namespace marvolt::models;

namespace {

void check_place(std::string_view text, const std::string& error) {
  static const std::regex place(R"( at line (\d+) column (\d+)$)");
  std::smatch m;
  if (!std::regex_search(error, m, place)) __builtin_trap();
  const auto line = std::stoull(m[1].str());
  const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  if (line < 1 || line > lines) __builtin_trap();
}

// Whether Boost.JSON accepts the text; nothing when it cannot tell: it stops at an exponent
// past its range, where JSON text only underflows to zero (1e-99999999999).
std::optional<bool> strict_json(std::string_view text) {
  boost::json::parse_options options;
  options.max_depth = 1000;
  boost::system::error_code ec;
  (void)boost::json::parse(text, ec, {}, options);
  if (ec == boost::json::error::exponent_overflow) return std::nullopt;
  return !ec;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = parse_text(text);
  if (!parsed) {
    check_place(text, parsed.error());
    const bool limit = parsed.error().starts_with("recursion limit exceeded") ||
                       parsed.error().starts_with("number out of range");
    if (!limit && strict_json(text) == true) __builtin_trap();
    return 0;
  }
  if (strict_json(text) == false) __builtin_trap();
  const boost::json::value value = Node(*parsed).to_value();
  const std::string written = serialize(value);
  auto again = parse_text(written);
  if (!again) __builtin_trap();
  if (Node(*again).to_value() != value) __builtin_trap();
  if (serialize(Node(*again).to_value()) != written) __builtin_trap();
  return 0;
}
