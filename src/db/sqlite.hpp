#pragma once
// A thin layer over the SQLite C API: one connection, prepared statements with positional
// parameters, rows read by index or by column name with strict storage-class checks, and
// errors as values. The error texts are the engine's own message for a failed statement, or
// this layer's description for a value that cannot be read ("Query returned no rows",
// "Invalid column type Null at index: 3, name: group_path", ...).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace marvolt::db {

struct SqliteError {
  int code = 0;  // SQLite's extended result code; 0 for a failure of this layer
  std::string message;

  const std::string& text() const { return message; }
  static SqliteError layer(std::string message) { return SqliteError{0, std::move(message)}; }
  static SqliteError no_rows() { return layer("Query returned no rows"); }
};

template <class T>
using SqlResult = std::expected<T, SqliteError>;

enum class ColumnType { Null, Integer, Real, Text, Blob };
std::string_view column_type_name(ColumnType type);

// A parameter value: NULL, an integer or a text (bound as a copy).
using Value = std::variant<std::monostate, std::int64_t, std::string>;

inline Value null_value() { return std::monostate{}; }
inline Value int_value(std::int64_t v) { return v; }
inline Value bool_value(bool v) { return std::int64_t{v ? 1 : 0}; }
inline Value text_value(std::string v) { return v; }
inline Value opt_text_value(const std::optional<std::string>& v) {
  return v ? Value(*v) : Value(std::monostate{});
}
inline Value opt_int_value(const std::optional<std::int64_t>& v) {
  return v ? Value(*v) : Value(std::monostate{});
}

// The current row of a statement being stepped. Valid until the next step.
class Row {
 public:
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}

  int column_count() const;
  std::string column_name(int i) const;
  SqlResult<int> index(std::string_view name) const;
  ColumnType type(int i) const;

  SqlResult<std::string> text(int i) const;
  SqlResult<std::optional<std::string>> opt_text(int i) const;
  SqlResult<std::int64_t> integer(int i) const;
  SqlResult<std::optional<std::int64_t>> opt_integer(int i) const;
  SqlResult<std::int32_t> int32(int i) const;  // an integer that must fit 32 bits

  // The same, the column found by name.
  SqlResult<std::string> text(std::string_view name) const;
  SqlResult<std::optional<std::string>> opt_text(std::string_view name) const;
  SqlResult<std::int64_t> integer(std::string_view name) const;
  SqlResult<std::optional<std::int64_t>> opt_integer(std::string_view name) const;
  SqlResult<std::int32_t> int32(std::string_view name) const;

 private:
  SqliteError invalid_type(int i) const;
  sqlite3_stmt* stmt_;
};

class Connection;

class Statement {
 public:
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  ~Statement();

  // Binds ?1..?n in order; the number of values must equal the statement's parameter count.
  SqlResult<void> bind(std::span<const Value> values);
  SqlResult<void> bind(std::initializer_list<Value> values) {
    return bind(std::span<const Value>(values.begin(), values.size()));
  }
  // Steps once: true when a row is available (read it with row()), false when done.
  SqlResult<bool> step();
  Row row() const { return Row(stmt_); }
  // Runs the statement to its end; returns the number of rows it changed.
  SqlResult<std::int64_t> run();

 private:
  friend class Connection;
  Statement(sqlite3_stmt* stmt, Connection* owner, std::string cache_key)
      : stmt_(stmt), owner_(owner), cache_key_(std::move(cache_key)) {}
  void release();

  sqlite3_stmt* stmt_ = nullptr;
  Connection* owner_ = nullptr;  // set for statements that go back to the cache
  std::string cache_key_;
};

class Connection {
 public:
  // SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX
  static constexpr int kStoreOpenFlags = 0x8046;

  static SqlResult<Connection> open(const std::filesystem::path& path, int flags = kStoreOpenFlags);

  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  ~Connection();

  bool is_open() const { return db_ != nullptr; }
  sqlite3* raw() const { return db_; }

  // Several statements separated by ";"; stops at the first failure (earlier ones stay done).
  SqlResult<void> execute_batch(std::string_view sql);
  SqlResult<Statement> prepare(std::string_view sql);
  // Prepared once per distinct text and reused; the statement is reset when released.
  SqlResult<Statement> prepare_cached(std::string_view sql);

  // Prepare, bind, run to the end; the number of changed rows.
  SqlResult<std::int64_t> execute(std::string_view sql, std::span<const Value> values = {});
  SqlResult<std::int64_t> execute(std::string_view sql, std::initializer_list<Value> values) {
    return execute(sql, std::span<const Value>(values.begin(), values.size()));
  }

  // Single-value queries: one step, no row is "Query returned no rows", column 0 read as asked.
  SqlResult<std::int64_t> query_int(std::string_view sql, std::span<const Value> values = {});
  SqlResult<std::int64_t> query_int(std::string_view sql, std::initializer_list<Value> values) {
    return query_int(sql, std::span<const Value>(values.begin(), values.size()));
  }
  SqlResult<std::string> query_text(std::string_view sql, std::span<const Value> values = {});

  SqliteError last_error() const;
  void close();

 private:
  friend class Statement;
  void give_back(std::string key, sqlite3_stmt* stmt);

  sqlite3* db_ = nullptr;
  std::map<std::string, sqlite3_stmt*, std::less<>> cache_;
};

// A deferred transaction that rolls back unless committed.
class Transaction {
 public:
  static SqlResult<Transaction> begin(Connection& conn);
  Transaction(Transaction&& other) noexcept : conn_(other.conn_) { other.conn_ = nullptr; }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  SqlResult<void> commit();
  void rollback();

 private:
  explicit Transaction(Connection* conn) : conn_(conn) {}
  Connection* conn_;
};

}  // namespace marvolt::db
