/*
 * Converts one SQL result cell between JSON and SqlCell: reading takes the members in whatever
 * order they come, skips unknown keys and stops at the first one of the wrong type, and writing
 * leaves truncatedBytes out when it is empty.
 */
#include "models/sql.hpp"

namespace marvolt::models {

std::expected<SqlCell, std::string> Codec<SqlCell>::read(const Node& v) {
  if (v.kind() != ValueKind::Object) return std::unexpected(invalid_type(v, "struct SqlCell"));
  SqlCell cell;
  bool has_type = false;
  for (const auto& m : v.members()) {
    if (m.key == "value") {
      auto r = Codec<std::optional<std::string>>::read(m.value);
      if (!r) return std::unexpected(std::move(r.error()));
      cell.value = std::move(*r);
    } else if (m.key == "valueType") {
      auto r = Codec<std::string>::read(m.value);
      if (!r) return std::unexpected(std::move(r.error()));
      cell.value_type = std::move(*r);
      has_type = true;
    } else if (m.key == "truncatedBytes") {
      auto r = Codec<std::optional<std::uint64_t>>::read(m.value);
      if (!r) return std::unexpected(std::move(r.error()));
      cell.truncated_bytes = *r;
    }
  }
  // An absent value key leaves the cell's value empty, as for SQL NULL, but a cell without its
  // type label is refused.
  if (!has_type) return std::unexpected(v.located(missing_field("valueType")));
  return cell;
}

json::value Codec<SqlCell>::write(const SqlCell& cell) {
  json::object o;
  o.reserve(cell.truncated_bytes ? 3 : 2);
  o.emplace("value", cell.value ? json::value(json::string(*cell.value)) : json::value());
  o.emplace("valueType", json::string(cell.value_type));
  if (cell.truncated_bytes) o.emplace("truncatedBytes", *cell.truncated_bytes);
  return o;
}

}  // namespace marvolt::models
