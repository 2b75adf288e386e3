#pragma once
// The store's two error layers. `DbError` is the typed error of the database's life cycle
// (opening, validating, backing up, migrating, seeding, maintenance), each variant with its
// fixed text. `StoreError` is what repositories and store operations hand upwards: one
// message or one underlying error, whose text is passed on with nothing added.

#include "db/sqlite.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <system_error>
#include <variant>

namespace marvolt::db {

// Shown while no connection is installed.
inline constexpr std::string_view kNotInitializedText = "数据库尚未初始化";

class DbError {
 public:
  enum class Kind {
    FileAccess,
    Connection,
    VersionMismatch,
    MigrationFailed,
    SchemaValidation,
    NotInitialized,
    AlreadyInitialized,
    BackupFailed,
    Query,
    Integrity,
    Other,
  };

  static DbError file_access(std::string path, std::error_code source);
  static DbError connection(SqliteError source);
  static DbError version_mismatch(std::uint32_t current, std::uint32_t required);
  static DbError migration_failed(std::uint32_t from, std::uint32_t to, std::string reason);
  static DbError schema_validation(std::string text);
  static DbError not_initialized();
  static DbError already_initialized();
  static DbError backup_failed(std::string text);
  static DbError query(std::string text);
  static DbError integrity(std::string text);
  static DbError other(std::string text);

  // Every failure of the SQLite layer inside the life-cycle code reads as `Connection`.
  DbError(SqliteError source) : DbError(connection(std::move(source))) {}  // NOLINT(implicit)

  Kind kind() const { return kind_; }
  std::string text() const;
  std::string debug() const;

  // Fields of the variants that carry them.
  const std::string& path() const { return detail_; }
  const std::string& detail() const { return detail_; }
  std::error_code io_source() const { return io_; }
  const SqliteError& sqlite_source() const { return sqlite_; }
  std::uint32_t from() const { return a_; }
  std::uint32_t to() const { return b_; }

 private:
  DbError() = default;
  Kind kind_ = Kind::Other;
  std::string detail_;  // path, reason or text
  std::error_code io_;
  SqliteError sqlite_;
  std::uint32_t a_ = 0;  // from / current
  std::uint32_t b_ = 0;  // to / required
};

// A failure of a repository or store operation.
class StoreError {
 public:
  struct Message {
    std::string text;
  };
  struct JsonWriter {
    std::string text;
  };
  struct PathResolver {
    std::string text;
  };
  using Source = std::variant<Message, SqliteError, DbError, JsonWriter, PathResolver>;

  StoreError(std::string message) : source_(Message{std::move(message)}) {}  // NOLINT(implicit)
  StoreError(const char* message) : source_(Message{message}) {}             // NOLINT(implicit)
  StoreError(SqliteError e) : source_(std::move(e)) {}                       // NOLINT(implicit)
  StoreError(DbError e) : source_(std::move(e)) {}                           // NOLINT(implicit)
  static StoreError json_writer(std::string text) { return StoreError(Source(JsonWriter{std::move(text)})); }
  static StoreError path_resolver(std::string text) { return StoreError(Source(PathResolver{std::move(text)})); }
  static StoreError not_initialized() { return StoreError(std::string(kNotInitializedText)); }

  std::string text() const;
  const Source& source() const { return source_; }
  const SqliteError* sqlite() const { return std::get_if<SqliteError>(&source_); }

 private:
  explicit StoreError(Source s) : source_(std::move(s)) {}
  Source source_;
};

template <class T>
using StoreResult = std::expected<T, StoreError>;
template <class T>
using DbResult = std::expected<T, DbError>;

}  // namespace marvolt::db
