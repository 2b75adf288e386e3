/*
 * Builds the JSON text of a query result by appending to one string in output order: column names,
 * rows as arrays of cell objects, then the counters and flags.
 */
#include "sql/result_json.hpp"

#include "models/json.hpp"

#include <fmt/format.h>

namespace marvolt::sql {

std::string result_json(const models::SqlQueryResult& r) {
  // Estimate that spares regrowing the string: 32 bytes cover a cell's keys, quotes, braces and
  // comma. Column names and escapes are not counted, so it may still grow.
  std::size_t bytes = 128;
  for (const auto& row : r.rows)
    for (const auto& c : row) bytes += 32 + c.value_type.size() + (c.value ? c.value->size() : 0);
  std::string out;
  out.reserve(bytes);
  out += "{\"columns\":[";
  for (std::size_t i = 0; i < r.columns.size(); ++i) {
    if (i) out += ',';
    models::append_json_string(out, r.columns[i]);
  }
  out += "],\"rows\":[";
  for (std::size_t i = 0; i < r.rows.size(); ++i) {
    if (i) out += ',';
    out += '[';
    const auto& row = r.rows[i];
    for (std::size_t j = 0; j < row.size(); ++j) {
      if (j) out += ',';
      out += "{\"value\":";
      if (row[j].value) models::append_json_string(out, *row[j].value);
      else out += "null";
      out += ",\"valueType\":";
      models::append_json_string(out, row[j].value_type);
      // The key is left out when the cell was not cut.
      if (row[j].truncated_bytes) fmt::format_to(std::back_inserter(out), ",\"truncatedBytes\":{}", *row[j].truncated_bytes);
      out += '}';
    }
    out += ']';
  }
  fmt::format_to(std::back_inserter(out), "],\"affectedRows\":{},\"elapsedMs\":{},\"truncated\":{},\"hasMore\":{}}}",
                 r.affected_rows, r.elapsed_ms, r.truncated ? "true" : "false", r.has_more ? "true" : "false");
  return out;
}

}  // namespace marvolt::sql
