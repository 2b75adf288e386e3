/*
 * Builds the text of UPDATE, DELETE, INSERT and paged SELECT statements for MySQL, PostgreSQL and
 * SQLite, and turns JSON values into each database's parameter form. Names reach the text through
 * a quoting function, while values are appended to params by a binder. Text and params are built
 * from the same FieldList in the same order, and that order is what ties a placeholder to its
 * value. The collecting function sorts the fields, so one set of names gives one statement text.
 */
#include "sql/statements.hpp"

#include "sql/cells.hpp"

#include <fmt/format.h>

namespace marvolt::sql {

namespace {
// Doubling q inside the part keeps it from ending the identifier early: with a backtick as q,
// ends` becomes `ends```. An empty part still yields the two outer quotes.
std::string quote_part(std::string_view part, char q) {
  std::string out;
  out.reserve(part.size() + 2);
  out += q;
  for (char c : part) {
    if (c == q) out += q;
    out += c;
  }
  out += q;
  return out;
}

// Quotes the text between dots part by part and puts the dots back outside the quotes. Empty parts
// are kept, so "a..b" gives three quoted parts and "" gives one.
std::string quote_dotted(std::string_view name, char q) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = name.find('.', start);
    out += quote_part(name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start), q);
    if (dot == std::string_view::npos) break;
    out += '.';
    start = dot + 1;
  }
  return out;
}

// The clause gets the index as well as the name because numbered placeholders are worked out from
// it. An empty list gives an empty string.
template <class Clause>
std::string joined(const std::vector<std::string>& names, std::string_view sep, Clause clause) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += sep;
    out += clause(i, names[i]);
  }
  return out;
}
}  // namespace

std::string quote_mysql_identifier(std::string_view name) { return quote_dotted(name, '`'); }
std::string quote_postgres_identifier(std::string_view name) { return quote_dotted(name, '"'); }
std::string quote_sqlite_identifier(std::string_view name) { return quote_part(name, '"'); }

// Splits at the first dot only. ".orders" has a schema that is present but empty, which is not the
// same as the absent schema of "orders".
QualifiedName split_qualified_name(std::string_view name) {
  const auto dot = name.find('.');
  if (dot == std::string_view::npos) return {std::nullopt, std::string(name)};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

// Sorting before serializing gives objects with the same members the same text, whatever order the
// members arrived in.
std::string compact_json_text(const json::value& value) { return models::serialize(models::sorted_keys(value)); }

MysqlParam bind_mysql_value(const json::value& v) {
  using T = MysqlParam::Type;
  switch (v.kind()) {
    case json::kind::null: return {T::VarString, false, std::monostate{}};
    case json::kind::bool_: return {T::Tiny, true, v.get_bool()};
    case json::kind::int64: return {T::LongLong, false, v.get_int64()};
    // Values up to INT64_MAX keep their exact integer form. 9223372036854775808 is one too many
    // for a signed 64-bit integer and goes as a double, which cannot hold every integer of that
    // size: 9223372036854775809 would be rounded.
    case json::kind::uint64: {
      const std::uint64_t u = v.get_uint64();
      if (u <= static_cast<std::uint64_t>(INT64_MAX)) return {T::LongLong, false, static_cast<std::int64_t>(u)};
      return {T::Double, false, static_cast<double>(u)};
    }
    case json::kind::double_: return {T::Double, false, v.get_double()};
    case json::kind::string: return {T::VarString, false, std::string(v.get_string())};
    // Arrays and objects are what remains here; they travel as JSON text.
    default: return {T::VarString, false, compact_json_text(v)};
  }
}

// An OID states the type of the text beside it: 16 is bool, 20 is int8 and 701 is float8. A null
// has no text at all, whereas an empty string has a text of length zero.
PgParam bind_postgres_value(const json::value& v) {
  switch (v.kind()) {
    case json::kind::null: return {0, std::nullopt};
    case json::kind::bool_: return {16, std::string(v.get_bool() ? "true" : "false")};
    case json::kind::int64: return {20, integer_text(v.get_int64())};
    case json::kind::uint64: {
      const std::uint64_t u = v.get_uint64();
      // int8 is signed, so the limit is the same as for MySQL, and larger values are declared
      // float8.
      if (u <= static_cast<std::uint64_t>(INT64_MAX)) return {20, integer_text(u)};
      return {701, double_text(static_cast<double>(u))};
    }
    case json::kind::double_: return {701, double_text(v.get_double())};
    case json::kind::string: return {0, std::string(v.get_string())};
    default: return {0, compact_json_text(v)};
  }
}

std::string postgres_placeholder(std::size_t n) { return fmt::format("${}", n); }

SqliteValue json_to_sqlite_value(const json::value& v) {
  switch (v.kind()) {
    case json::kind::null: return SqliteNull{};
    // SQLite has no boolean storage class, so true and false are stored as 1 and 0.
    case json::kind::bool_: return std::int64_t(v.get_bool() ? 1 : 0);
    case json::kind::int64: return v.get_int64();
    case json::kind::uint64: {
      const std::uint64_t u = v.get_uint64();
      if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
      return static_cast<double>(u);
    }
    case json::kind::double_: return v.get_double();
    case json::kind::string: return std::string(v.get_string());
    default: return compact_json_text(v);
  }
}

// An empty map is refused because SET, WHERE or a column list built from it would have nothing in
// it. In the result names[i] belongs to values[i], and code that changes one vector must change
// the other.
std::expected<FieldList, std::string> collect_sorted_fields(const JsonMap& object) {
  if (object.empty()) return std::unexpected(std::string(kNoFieldsText));
  FieldList out;
  out.names.reserve(object.size());
  out.values.reserve(object.size());
  // std::map orders its keys by their bytes as unsigned values.
  for (const auto& [name, value] : object) {
    out.names.push_back(name);
    out.values.push_back(value);
  }
  return out;
}

std::string mysql_assignment_clause(std::string_view column) { return quote_mysql_identifier(column) + " = ?"; }
std::string postgres_assignment_clause(std::string_view column, std::size_t n) {
  return fmt::format("{} = ${}", quote_postgres_identifier(column), n);
}

namespace {
// Appends in list order. Callers must append their lists in the order in which the text mentions
// them, or values land on the wrong placeholders.
template <class Stmt, class Bind>
void append_bound(Stmt& s, const std::vector<json::value>& values, Bind bind) {
  for (const auto& v : values) s.params.push_back(bind(v));
}

std::string mysql_clauses(const FieldList& f, std::string_view sep) {
  return joined(f.names, sep, [](std::size_t, const std::string& n) { return mysql_assignment_clause(n); });
}
// The number of the first placeholder is passed in, so that a second list can go on counting where
// the first one stopped.
std::string postgres_clauses(const FieldList& f, std::string_view sep, std::size_t first) {
  return joined(f.names, sep, [first](std::size_t i, const std::string& n) { return postgres_assignment_clause(n, first + i); });
}
}  // namespace

MysqlStatement mysql_update(std::string_view table, const FieldList& set, const FieldList& keys) {
  MysqlStatement s{fmt::format("UPDATE {} SET {} WHERE {}", quote_mysql_identifier(table), mysql_clauses(set, ", "),
                               mysql_clauses(keys, " AND ")),
                   {}};
  // The SET values go first because their question marks come first in the text.
  append_bound(s, set.values, bind_mysql_value);
  append_bound(s, keys.values, bind_mysql_value);
  return s;
}

PgStatement postgres_update(std::string_view table, const FieldList& set, const FieldList& keys) {
  // With two SET columns these take $1 and $2, and the keys start at 2 + 1 = $3.
  PgStatement s{fmt::format("UPDATE {} SET {} WHERE {}", quote_postgres_identifier(table), postgres_clauses(set, ", ", 1),
                            postgres_clauses(keys, " AND ", set.names.size() + 1)),
                {}};
  append_bound(s, set.values, bind_postgres_value);
  append_bound(s, keys.values, bind_postgres_value);
  return s;
}

SqliteStatement sqlite_update(std::string_view table, const FieldList& set, std::int64_t rowid) {
  SqliteStatement s{fmt::format("UPDATE {} SET {} WHERE rowid = ?", quote_sqlite_identifier(table),
                                joined(set.names, ", ",
                                       [](std::size_t, const std::string& n) { return quote_sqlite_identifier(n) + " = ?"; })),
                    {}};
  append_bound(s, set.values, json_to_sqlite_value);
  // The rowid fills the last question mark, so it must be added after the SET values.
  s.params.emplace_back(rowid);
  return s;
}

MysqlStatement mysql_delete(std::string_view table, const FieldList& keys) {
  MysqlStatement s{fmt::format("DELETE FROM {} WHERE {}", quote_mysql_identifier(table), mysql_clauses(keys, " AND ")), {}};
  append_bound(s, keys.values, bind_mysql_value);
  return s;
}

PgStatement postgres_delete(std::string_view table, const FieldList& keys) {
  PgStatement s{
      fmt::format("DELETE FROM {} WHERE {}", quote_postgres_identifier(table), postgres_clauses(keys, " AND ", 1)), {}};
  append_bound(s, keys.values, bind_postgres_value);
  return s;
}

SqliteStatement sqlite_delete(std::string_view table, std::int64_t rowid) {
  return {fmt::format("DELETE FROM {} WHERE rowid = ?", quote_sqlite_identifier(table)), {SqliteValue(rowid)}};
}

namespace {
// One template serves all three databases: the quoting function sets the name style, and numbered
// chooses $1, $2 or plain question marks.
template <class Quote>
std::string insert_text(std::string_view table, const FieldList& f, Quote quote, bool numbered) {
  return fmt::format("INSERT INTO {} ({}) VALUES ({})", quote(table),
                     joined(f.names, ", ", [&](std::size_t, const std::string& n) { return quote(n); }),
                     joined(f.names, ", ", [&](std::size_t i, const std::string&) {
                       // The index starts at 0, PostgreSQL placeholders at 1.
                       return numbered ? postgres_placeholder(i + 1) : std::string("?");
                     }));
}
}  // namespace

MysqlStatement mysql_insert(std::string_view table, const FieldList& f) {
  MysqlStatement s{insert_text(table, f, quote_mysql_identifier, false), {}};
  append_bound(s, f.values, bind_mysql_value);
  return s;
}

PgStatement postgres_insert(std::string_view table, const FieldList& f) {
  PgStatement s{insert_text(table, f, quote_postgres_identifier, true), {}};
  append_bound(s, f.values, bind_postgres_value);
  return s;
}

SqliteStatement sqlite_insert(std::string_view table, const FieldList& f) {
  SqliteStatement s{insert_text(table, f, quote_sqlite_identifier, false), {}};
  append_bound(s, f.values, json_to_sqlite_value);
  return s;
}

// The table name is inserted as it stands, so the caller must have quoted it already. With
// with_rowid the rowid becomes the first column, under the alias __rowid__, ahead of the table's
// own columns.
std::string read_page_text(std::string_view quoted_table, std::uint64_t fetch, std::uint64_t offset, bool with_rowid) {
  return fmt::format("SELECT {}* FROM {} LIMIT {} OFFSET {}", with_rowid ? "rowid AS __rowid__, " : "", quoted_table,
                     fetch, offset);
}

}  // namespace marvolt::sql
