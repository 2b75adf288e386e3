#pragma once
// A JSON text parsed with its member order, repeated keys and positions kept, for records that
// travel as JSON text (a text argument holding a list, a record stored as text in a column).

#include "models/json.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace marvolt::models {

struct TextValue {
  ValueKind kind = ValueKind::Null;
  bool boolean = false;
  std::int64_t int64 = 0;
  std::uint64_t uint64 = 0;
  double number = 0;
  std::string text;
  std::vector<TextValue> items;       // array elements, or object member values
  std::vector<std::string> keys;      // object keys, in text order, repeats kept
  std::vector<TextPos> key_ends;      // where each key's closing quote ends
  TextPos start;                      // the value's first byte
  TextPos end;                        // just past the value's last byte
};

template <class T>
std::expected<T, std::string> read_text(std::string_view text) {
  auto parsed = parse_text(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return Codec<T>::read(Node(*parsed));
}

}  // namespace marvolt::models
