#pragma once
// The statements the SQL client writes itself: names from the page enter them only through
// the quoting functions, values only as bound parameters.

#include "models/json.hpp"

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace marvolt::sql {

namespace json = boost::json;

// ---- identifiers ---------------------------------------------------------------------------

// Each dot-separated part in backticks (MySQL) or double quotes (PostgreSQL), the quote
// character doubled inside; SQLite quotes the whole name as one identifier.
std::string quote_mysql_identifier(std::string_view name);
std::string quote_postgres_identifier(std::string_view name);
std::string quote_sqlite_identifier(std::string_view name);

// "shop.orders" -> {"shop", "orders"}; "a.b.c" -> {"a", "b.c"}; "t" -> {nothing, "t"}.
struct QualifiedName {
  std::optional<std::string> schema;
  std::string name;
};
QualifiedName split_qualified_name(std::string_view name);

// ---- values --------------------------------------------------------------------------------

// Compact JSON text with object members in ascending key order.
std::string compact_json_text(const json::value& value);

// A MySQL parameter: the declared protocol type and its value (nothing: SQL NULL).
struct MysqlParam {
  enum class Type { VarString, Tiny, LongLong, Double };
  Type type = Type::VarString;
  bool is_unsigned = false;
  std::variant<std::monostate, std::string, std::int64_t, double, bool> value;
};
MysqlParam bind_mysql_value(const json::value& value);

// A PostgreSQL parameter in text form: booleans and numbers declared bool, int8 and float8;
// texts, nulls, arrays and objects left untyped (OID 0) for the server to type from the
// statement, so that a text key matches an integer, UUID or date column.
struct PgParam {
  std::uint32_t oid = 0;
  std::optional<std::string> text;  // nothing: SQL NULL
};
PgParam bind_postgres_value(const json::value& value);
std::string postgres_placeholder(std::size_t n);

struct SqliteNull {
  friend bool operator==(SqliteNull, SqliteNull) { return true; }
};
using SqliteValue = std::variant<SqliteNull, std::int64_t, double, std::string>;
SqliteValue json_to_sqlite_value(const json::value& value);

// ---- field lists ---------------------------------------------------------------------------

using JsonMap = std::map<std::string, json::value>;
struct FieldList {
  std::vector<std::string> names;
  std::vector<json::value> values;
};
inline constexpr std::string_view kNoFieldsText = "没有可提交的字段";
// The members in ascending byte order of their names; "没有可提交的字段" when there are none.
std::expected<FieldList, std::string> collect_sorted_fields(const JsonMap& object);

std::string mysql_assignment_clause(std::string_view column);
std::string postgres_assignment_clause(std::string_view column, std::size_t n);

// ---- row statements ------------------------------------------------------------------------

template <class Param>
struct Statement {
  std::string text;
  std::vector<Param> params;
};

using MysqlStatement = Statement<MysqlParam>;
using PgStatement = Statement<PgParam>;
using SqliteStatement = Statement<SqliteValue>;

MysqlStatement mysql_update(std::string_view table, const FieldList& set, const FieldList& keys);
PgStatement postgres_update(std::string_view table, const FieldList& set, const FieldList& keys);
SqliteStatement sqlite_update(std::string_view table, const FieldList& set, std::int64_t rowid);

MysqlStatement mysql_delete(std::string_view table, const FieldList& keys);
PgStatement postgres_delete(std::string_view table, const FieldList& keys);
SqliteStatement sqlite_delete(std::string_view table, std::int64_t rowid);

MysqlStatement mysql_insert(std::string_view table, const FieldList& fields);
PgStatement postgres_insert(std::string_view table, const FieldList& fields);
SqliteStatement sqlite_insert(std::string_view table, const FieldList& fields);

// "SELECT * FROM <quoted> LIMIT <fetch> OFFSET <offset>"; SQLite's first read adds the rowid.
std::string read_page_text(std::string_view quoted_table, std::uint64_t fetch, std::uint64_t offset,
                           bool with_rowid = false);

}  // namespace marvolt::sql
