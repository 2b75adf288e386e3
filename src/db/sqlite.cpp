#include "db/sqlite.hpp"

#include "runtime/utf8.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <limits>

namespace marvolt::db {
namespace {

SqliteError engine_error(sqlite3* db, int rc) {
  const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return SqliteError{rc, msg ? msg : sqlite3_errstr(rc)};
}

}  // namespace

std::string_view column_type_name(ColumnType type) {
  switch (type) {
    case ColumnType::Null: return "Null";
    case ColumnType::Integer: return "Integer";
    case ColumnType::Real: return "Real";
    case ColumnType::Text: return "Text";
    case ColumnType::Blob: return "Blob";
  }
  return "Null";
}

// ---- Row -------------------------------------------------------------------------------------

int Row::column_count() const { return sqlite3_column_count(stmt_); }

std::string Row::column_name(int i) const {
  const char* name = sqlite3_column_name(stmt_, i);
  return name ? name : "";
}

SqlResult<int> Row::index(std::string_view name) const {
  const int n = column_count();
  for (int i = 0; i < n; ++i) {
    const char* c = sqlite3_column_name(stmt_, i);
    if (c && name == c) return i;
  }
  return std::unexpected(SqliteError::layer(fmt::format("Invalid column name: {}", name)));
}

ColumnType Row::type(int i) const {
  switch (sqlite3_column_type(stmt_, i)) {
    case SQLITE_INTEGER: return ColumnType::Integer;
    case SQLITE_FLOAT: return ColumnType::Real;
    case SQLITE_TEXT: return ColumnType::Text;
    case SQLITE_BLOB: return ColumnType::Blob;
    default: return ColumnType::Null;
  }
}

SqliteError Row::invalid_type(int i) const {
  return SqliteError::layer(
      fmt::format("Invalid column type {} at index: {}, name: {}", column_type_name(type(i)), i, column_name(i)));
}

SqlResult<std::string> Row::text(int i) const {
  if (i < 0 || i >= column_count()) return std::unexpected(SqliteError::layer(fmt::format("Invalid column index: {}", i)));
  if (type(i) != ColumnType::Text) return std::unexpected(invalid_type(i));
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
  const int size = sqlite3_column_bytes(stmt_, i);
  std::string value(data ? data : "", static_cast<std::size_t>(size));
  if (!utf8::is_valid(value)) {
    return std::unexpected(
        SqliteError::layer(fmt::format("Conversion error from type Text at index: {}, invalid utf-8 sequence", i)));
  }
  return value;
}

SqlResult<std::optional<std::string>> Row::opt_text(int i) const {
  if (i >= 0 && i < column_count() && type(i) == ColumnType::Null) return std::optional<std::string>();
  auto v = text(i);
  if (!v) return std::unexpected(std::move(v.error()));
  return std::optional<std::string>(std::move(*v));
}

SqlResult<std::int64_t> Row::integer(int i) const {
  if (i < 0 || i >= column_count()) return std::unexpected(SqliteError::layer(fmt::format("Invalid column index: {}", i)));
  if (type(i) != ColumnType::Integer) return std::unexpected(invalid_type(i));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, i));
}

SqlResult<std::optional<std::int64_t>> Row::opt_integer(int i) const {
  if (i >= 0 && i < column_count() && type(i) == ColumnType::Null) return std::optional<std::int64_t>();
  auto v = integer(i);
  if (!v) return std::unexpected(v.error());
  return std::optional<std::int64_t>(*v);
}

SqlResult<std::int32_t> Row::int32(int i) const {
  auto v = integer(i);
  if (!v) return std::unexpected(v.error());
  if (*v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max()) {
    return std::unexpected(SqliteError::layer(fmt::format("Integer {} out of range at index {}", *v, i)));
  }
  return static_cast<std::int32_t>(*v);
}

#define MARVOLT_BY_NAME(method, type)                            \
  SqlResult<type> Row::method(std::string_view name) const {     \
    auto i = index(name);                                        \
    if (!i) return std::unexpected(std::move(i.error()));        \
    return method(*i);                                           \
  }
MARVOLT_BY_NAME(text, std::string)
MARVOLT_BY_NAME(opt_text, std::optional<std::string>)
MARVOLT_BY_NAME(integer, std::int64_t)
MARVOLT_BY_NAME(opt_integer, std::optional<std::int64_t>)
MARVOLT_BY_NAME(int32, std::int32_t)
#undef MARVOLT_BY_NAME

// ---- Statement -------------------------------------------------------------------------------

Statement::Statement(Statement&& other) noexcept
    : stmt_(other.stmt_), owner_(other.owner_), cache_key_(std::move(other.cache_key_)) {
  other.stmt_ = nullptr;
  other.owner_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    stmt_ = other.stmt_;
    owner_ = other.owner_;
    cache_key_ = std::move(other.cache_key_);
    other.stmt_ = nullptr;
    other.owner_ = nullptr;
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
  if (!stmt_) return;
  if (owner_) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    owner_->give_back(std::move(cache_key_), stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  owner_ = nullptr;
}

SqlResult<void> Statement::bind(std::span<const Value> values) {
  const int needed = sqlite3_bind_parameter_count(stmt_);
  if (static_cast<int>(values.size()) != needed) {
    return std::unexpected(SqliteError::layer(
        fmt::format("Wrong number of parameters passed to query. Got {}, needed {}", values.size(), needed)));
  }
  sqlite3_reset(stmt_);
  for (std::size_t k = 0; k < values.size(); ++k) {
    const int idx = static_cast<int>(k) + 1;
    int rc = SQLITE_OK;
    if (const auto* i = std::get_if<std::int64_t>(&values[k])) {
      rc = sqlite3_bind_int64(stmt_, idx, *i);
    } else if (const auto* s = std::get_if<std::string>(&values[k])) {
      rc = sqlite3_bind_text64(stmt_, idx, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
      rc = sqlite3_bind_null(stmt_, idx);
    }
    if (rc != SQLITE_OK) return std::unexpected(engine_error(sqlite3_db_handle(stmt_), rc));
  }
  return {};
}

SqlResult<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  auto err = engine_error(sqlite3_db_handle(stmt_), rc);
  sqlite3_reset(stmt_);
  return std::unexpected(std::move(err));
}

SqlResult<std::int64_t> Statement::run() {
  for (;;) {
    auto r = step();
    if (!r) return std::unexpected(std::move(r.error()));
    if (!*r) break;
  }
  return static_cast<std::int64_t>(sqlite3_changes64(sqlite3_db_handle(stmt_)));
}

// ---- Connection ------------------------------------------------------------------------------

SqlResult<Connection> Connection::open(const std::filesystem::path& path, int flags) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    auto err = engine_error(db, rc);
    if (db) sqlite3_close_v2(db);
    return std::unexpected(std::move(err));
  }
  sqlite3_extended_result_codes(db, 1);
  Connection c;
  c.db_ = db;
  return c;
}

Connection::Connection(Connection&& other) noexcept : db_(other.db_), cache_(std::move(other.cache_)) {
  other.db_ = nullptr;
  other.cache_.clear();
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = other.db_;
    cache_ = std::move(other.cache_);
    other.db_ = nullptr;
    other.cache_.clear();
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
  for (auto& [key, stmt] : cache_) sqlite3_finalize(stmt);
  cache_.clear();
  if (db_) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

SqliteError Connection::last_error() const { return engine_error(db_, db_ ? sqlite3_extended_errcode(db_) : SQLITE_MISUSE); }

SqlResult<void> Connection::execute_batch(std::string_view sql) {
  std::string text(sql);
  char* err = nullptr;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    SqliteError e{sqlite3_extended_errcode(db_), err ? err : sqlite3_errstr(rc)};
    sqlite3_free(err);
    return std::unexpected(std::move(e));
  }
  return {};
}

SqlResult<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    auto err = engine_error(db_, rc);
    sqlite3_finalize(stmt);
    return std::unexpected(std::move(err));
  }
  if (!stmt) return std::unexpected(SqliteError::layer("Query is empty"));
  return Statement(stmt, nullptr, {});
}

SqlResult<Statement> Connection::prepare_cached(std::string_view sql) {
  if (auto it = cache_.find(sql); it != cache_.end()) {
    sqlite3_stmt* stmt = it->second;
    std::string key = it->first;
    cache_.erase(it);
    return Statement(stmt, this, std::move(key));
  }
  auto s = prepare(sql);
  if (!s) return std::unexpected(std::move(s.error()));
  sqlite3_stmt* raw = s->stmt_;
  s->stmt_ = nullptr;
  return Statement(raw, this, std::string(sql));
}

void Connection::give_back(std::string key, sqlite3_stmt* stmt) {
  constexpr std::size_t kMaxCached = 64;
  if (db_ && cache_.size() < kMaxCached && !cache_.contains(key)) {
    cache_.emplace(std::move(key), stmt);
  } else {
    sqlite3_finalize(stmt);
  }
}

SqlResult<std::int64_t> Connection::execute(std::string_view sql, std::span<const Value> values) {
  auto stmt = prepare(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto b = stmt->bind(values); !b) return std::unexpected(std::move(b.error()));
  return stmt->run();
}

SqlResult<std::int64_t> Connection::query_int(std::string_view sql, std::span<const Value> values) {
  auto stmt = prepare_cached(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto b = stmt->bind(values); !b) return std::unexpected(std::move(b.error()));
  auto has = stmt->step();
  if (!has) return std::unexpected(std::move(has.error()));
  if (!*has) return std::unexpected(SqliteError::no_rows());
  return stmt->row().integer(0);
}

SqlResult<std::string> Connection::query_text(std::string_view sql, std::span<const Value> values) {
  auto stmt = prepare(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto b = stmt->bind(values); !b) return std::unexpected(std::move(b.error()));
  auto has = stmt->step();
  if (!has) return std::unexpected(std::move(has.error()));
  if (!*has) return std::unexpected(SqliteError::no_rows());
  return stmt->row().text(0);
}

// ---- Transaction -----------------------------------------------------------------------------

SqlResult<Transaction> Transaction::begin(Connection& conn) {
  if (auto r = conn.execute_batch("BEGIN DEFERRED"); !r) return std::unexpected(std::move(r.error()));
  return Transaction(&conn);
}

SqlResult<void> Transaction::commit() {
  if (!conn_) return {};
  auto r = conn_->execute_batch("COMMIT");
  if (!r) {
    rollback();
    return r;
  }
  conn_ = nullptr;
  return {};
}

void Transaction::rollback() {
  if (!conn_) return;
  (void)conn_->execute_batch("ROLLBACK");
  conn_ = nullptr;
}

Transaction::~Transaction() { rollback(); }

}  // namespace marvolt::db
