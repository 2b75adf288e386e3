#pragma once
// PostgreSQL values in the binary transfer format, read into cells.

#include "sql/cells.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace marvolt::sql {

// What the cell reader knows of a result column's type.
struct PgType {
  std::uint32_t oid = 0;
  std::string label;            // "INT4", "INT4[]", "mood", "_mood", "?"
  std::uint32_t element = 0;    // the element type of an array type, else 0
  bool text_like = false;       // a text type (also citext), or an array of one
};

// The built-in type of `oid` (its label, element and text-ness), or nothing for a type the
// server's catalogue must name.
std::optional<PgType> builtin_pg_type(std::uint32_t oid);
// A type named by the catalogue: `name` its typname, `element` its typelem (0 for none) and
// `element_name` the element's typname.
PgType catalogue_pg_type(std::uint32_t oid, std::string_view name, std::uint32_t element,
                         std::string_view element_name);
// A type neither built in nor found in the catalogue.
PgType unknown_pg_type(std::uint32_t oid);

// The cell of one value: `value` holds its bytes, or nothing for SQL NULL. A value longer
// than the cell limit is shown from its beginning: as text when the type is a text type and
// the beginning is UTF-8, else by the byte rule.
SqlCell postgres_cell(const PgType& type, std::optional<std::string_view> value);

// The exact decimal of a NUMERIC in binary form; nothing for NaN, the infinities and
// malformed input.
std::optional<std::string> pg_numeric_text(std::string_view bytes);

}  // namespace marvolt::sql
