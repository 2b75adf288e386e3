#pragma once
// The connection settings of the SQL client commands.

#include "models/json.hpp"
#include "models/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace marvolt::models {

// The `config` of the sql_* commands; `kind` is "mysql", "postgres" or "sqlite".
struct SqlConnectionConfig {
  std::string kind;
  std::optional<std::string> path;  // the database file of "sqlite"
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::optional<std::string> database;
  std::optional<std::string> username;
  std::optional<std::string> password;
  friend bool operator==(const SqlConnectionConfig&, const SqlConnectionConfig&) = default;
};

MARVOLT_RECORD_FIELDS(SqlConnectionConfig, field("kind", &R::kind), field("path", &R::path), field("host", &R::host),
                      field("port", &R::port), field("database", &R::database), field("username", &R::username),
                      field("password", &R::password))

}  // namespace marvolt::models

namespace marvolt::models {

// One result cell: the value as text (null for SQL NULL) and its type label. A text cut to
// the cell limit carries its full length in bytes as `truncatedBytes`, a key written only then.
struct SqlCell {
  std::optional<std::string> value;
  std::string value_type;
  std::optional<std::uint64_t> truncated_bytes;
  friend bool operator==(const SqlCell&, const SqlCell&) = default;
};

template <>
struct Codec<SqlCell> {
  static std::expected<SqlCell, std::string> read(const Node& v);
  static json::value write(const SqlCell& cell);
};

// The answer of `sql_execute_query` and `sql_read_table`.
struct SqlQueryResult {
  std::vector<std::string> columns;
  std::vector<std::vector<SqlCell>> rows;
  std::uint64_t affected_rows = 0;
  std::uint64_t elapsed_ms = 0;
  bool truncated = false;
  bool has_more = false;
  friend bool operator==(const SqlQueryResult&, const SqlQueryResult&) = default;
};

MARVOLT_RECORD_FIELDS(SqlQueryResult, field("columns", &R::columns), field("rows", &R::rows),
                      field("affectedRows", &R::affected_rows), field("elapsedMs", &R::elapsed_ms),
                      field("truncated", &R::truncated), field("hasMore", &R::has_more))

// One entry of `sql_list_tables`: a database, or a table or view of one.
struct SqlObjectInfo {
  std::string name;
  std::string object_type;
  friend bool operator==(const SqlObjectInfo&, const SqlObjectInfo&) = default;
};

MARVOLT_RECORD_FIELDS(SqlObjectInfo, field("name", &R::name), field("objectType", &R::object_type))

// One column of `sql_describe_table`.
struct SqlColumnInfo {
  std::string name;
  std::string data_type;
  bool not_null = false;
  bool primary_key = false;
  std::optional<std::string> default_value;
  friend bool operator==(const SqlColumnInfo&, const SqlColumnInfo&) = default;
};

MARVOLT_RECORD_FIELDS(SqlColumnInfo, field("name", &R::name), field("dataType", &R::data_type),
                      field("notNull", &R::not_null), field("primaryKey", &R::primary_key),
                      field("defaultValue", &R::default_value))

}  // namespace marvolt::models
