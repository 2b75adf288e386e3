/*
 * Builds typed database errors through named factories and turns them into text. A factory starts
 * from a blank error, sets the kind and fills just the fields that kind needs; text() and debug()
 * then use the kind to decide which of those shared fields to read. text() gives the wording that
 * is passed upwards, debug() the variant's name with its values. A store error adds no wording and
 * returns what its source says.
 */
#include "db/db_error.hpp"

#include <fmt/format.h>

namespace marvolt::db {

DbError DbError::file_access(std::string path, std::error_code source) {
  DbError e;
  e.kind_ = Kind::FileAccess;
  e.detail_ = std::move(path);
  e.io_ = source;
  return e;
}

DbError DbError::connection(SqliteError source) {
  DbError e;
  e.kind_ = Kind::Connection;
  e.sqlite_ = std::move(source);
  return e;
}

// a_ and b_ are shared slots: here the current and the required version, in migration_failed the
// two ends of the step.
DbError DbError::version_mismatch(std::uint32_t current, std::uint32_t required) {
  DbError e;
  e.kind_ = Kind::VersionMismatch;
  e.a_ = current;
  e.b_ = required;
  return e;
}

DbError DbError::migration_failed(std::uint32_t from, std::uint32_t to, std::string reason) {
  DbError e;
  e.kind_ = Kind::MigrationFailed;
  e.a_ = from;
  e.b_ = to;
  e.detail_ = std::move(reason);
  return e;
}

// The variants that carry a single text differ in nothing but their kind, so one macro body makes
// them. A new one also needs a case in text() and debug().
#define MARVOLT_TEXT_VARIANT(fn, kind)   \
  DbError DbError::fn(std::string text) { \
    DbError e;                            \
    e.kind_ = Kind::kind;                 \
    e.detail_ = std::move(text);          \
    return e;                             \
  }
MARVOLT_TEXT_VARIANT(schema_validation, SchemaValidation)
MARVOLT_TEXT_VARIANT(backup_failed, BackupFailed)
MARVOLT_TEXT_VARIANT(query, Query)
MARVOLT_TEXT_VARIANT(integrity, Integrity)
MARVOLT_TEXT_VARIANT(other, Other)
#undef MARVOLT_TEXT_VARIANT

DbError DbError::not_initialized() {
  DbError e;
  e.kind_ = Kind::NotInitialized;
  return e;
}

DbError DbError::already_initialized() {
  DbError e;
  e.kind_ = Kind::AlreadyInitialized;
  return e;
}

std::string DbError::text() const {
  switch (kind_) {
    case Kind::FileAccess: return "无法访问数据库文件: " + detail_;
    case Kind::Connection: return "数据库连接失败: " + sqlite_.message;
    case Kind::VersionMismatch: return fmt::format("数据库版本不兼容: 当前 {}, 需要 {}", a_, b_);
    case Kind::MigrationFailed: return fmt::format("数据库迁移失败 (v{} -> v{}): {}", a_, b_, detail_);
    case Kind::SchemaValidation: return "数据库结构验证失败: " + detail_;
    case Kind::NotInitialized: return std::string(kNotInitializedText);
    case Kind::AlreadyInitialized: return "数据库已初始化";
    case Kind::BackupFailed: return "数据库备份失败: " + detail_;
    case Kind::Query: return "查询失败: " + detail_;
    case Kind::Integrity: return "数据完整性错误: " + detail_;
    // No prefix, so a finished message can be wrapped unchanged and an empty text stays empty.
    case Kind::Other: return detail_;
  }
  return detail_;
}

std::string DbError::debug() const {
  switch (kind_) {
    // The {:?} format quotes and escapes the strings, and doubled braces print as one. The
    // system's reason for a file failure appears here but not in text().
    case Kind::FileAccess:
      return fmt::format("FileAccess {{ path: {:?}, source: {:?} }}", detail_, io_.message());
    case Kind::Connection: return fmt::format("Connection({:?})", sqlite_.message);
    case Kind::VersionMismatch: return fmt::format("VersionMismatch {{ current: {}, required: {} }}", a_, b_);
    case Kind::MigrationFailed:
      return fmt::format("MigrationFailed {{ from: {}, to: {}, reason: {:?} }}", a_, b_, detail_);
    case Kind::SchemaValidation: return fmt::format("SchemaValidation({:?})", detail_);
    case Kind::NotInitialized: return "NotInitialized";
    case Kind::AlreadyInitialized: return "AlreadyInitialized";
    case Kind::BackupFailed: return fmt::format("BackupFailed({:?})", detail_);
    case Kind::Query: return fmt::format("Query({:?})", detail_);
    case Kind::Integrity: return fmt::format("Integrity({:?})", detail_);
    case Kind::Other: return fmt::format("Other({:?})", detail_);
  }
  return "Other";
}

std::string StoreError::text() const {
  struct Visitor {
    std::string operator()(const Message& m) const { return m.text; }
    // SqliteError converts implicitly to DbError, so without this overload the call would still
    // compile through the next one and put 数据库连接失败 before the message.
    std::string operator()(const SqliteError& e) const { return e.message; }
    std::string operator()(const DbError& e) const { return e.text(); }
    std::string operator()(const JsonWriter& e) const { return e.text; }
    std::string operator()(const PathResolver& e) const { return e.text; }
  };
  return std::visit(Visitor{}, source_);
}

}  // namespace marvolt::db
