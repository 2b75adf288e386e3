/*
 * Reads a connection description into an engine choice and the checked settings for that engine.
 * Text fields other than the password are trimmed first, so a blank field counts as absent. Each
 * target function fills defaults and stops at the first missing required field, returning its
 * message as the error.
 */
#include "sql/config.hpp"

#include "runtime/text.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <optional>

namespace marvolt::sql {

std::string lower_text(std::string_view s) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::expected<Engine, std::string> select_engine(const SqlConnectionConfig& config) {
  const std::string kind = lower_text(text::trim_unicode(config.kind));
  if (kind == "mysql") return Engine::MySql;
  if (kind == "postgres") return Engine::Postgres;
  if (kind == "sqlite") return Engine::Sqlite;
  return std::unexpected(std::string(kUnsupportedKindText));
}

namespace {
std::string trimmed(const std::optional<std::string>& v) {
  return v ? std::string(text::trim_unicode(*v)) : std::string();
}
}  // namespace

std::string chosen_database(const SqlConnectionConfig& config) { return trimmed(config.database); }

std::expected<ServerTarget, std::string> mysql_target(const SqlConnectionConfig& config) {
  ServerTarget t;
  t.host = trimmed(config.host);
  if (t.host.empty()) return std::unexpected(std::string("请填写 MySQL 主机"));
  t.username = trimmed(config.username);
  if (t.username.empty()) return std::unexpected(std::string("请填写 用户名"));
  // Taken untrimmed, because spaces can be part of a password.
  t.password = config.password.value_or("");
  t.port = config.port.value_or(3306);
  t.database = chosen_database(config);
  return t;
}

std::expected<ServerTarget, std::string> postgres_target(const SqlConnectionConfig& config) {
  ServerTarget t;
  t.host = trimmed(config.host);
  if (t.host.empty()) return std::unexpected(std::string("请填写 PostgreSQL 主机"));
  t.database = chosen_database(config);
  // Unlike MySQL, where an empty name is kept, a database is filled in here.
  if (t.database.empty()) t.database = "postgres";
  t.username = trimmed(config.username);
  if (t.username.empty()) return std::unexpected(std::string("请填写 用户名"));
  t.password = config.password.value_or("");
  t.port = config.port.value_or(5432);
  return t;
}

std::expected<std::string, std::string> sqlite_path(const SqlConnectionConfig& config) {
  std::string path = trimmed(config.path);
  if (path.empty()) return std::unexpected(std::string("请填写 SQLite 数据库文件"));
  return path;
}

}  // namespace marvolt::sql
