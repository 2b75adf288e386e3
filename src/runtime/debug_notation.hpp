#pragma once
// The notation of optional values in diagnostic lines: "None", or "Some(…)" around the
// value, a text in double quotes with its quotes, backslashes and control characters
// escaped ("Some(\"a\\\"b\")"); a list of texts as ["a", "b"].

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>

namespace marvolt::runtime {

inline std::string debug_quoted(std::string_view text) { return fmt::format("{:?}", text); }

inline std::string debug_optional(const std::optional<std::string>& v) {
  return v ? fmt::format("Some({:?})", *v) : std::string("None");
}

template <class T>
requires std::is_arithmetic_v<T> std::string debug_optional(const std::optional<T>& v) {
  return v ? fmt::format("Some({})", *v) : std::string("None");
}

template <class Range>
std::string debug_text_list(const Range& texts) {
  std::string out = "[";
  bool first = true;
  for (const auto& t : texts) {
    if (!first) out += ", ";
    first = false;
    out += debug_quoted(t);
  }
  out += ']';
  return out;
}

}  // namespace marvolt::runtime
