#pragma once
// The connection description of the SQL commands: which engine it names and what each engine
// takes from it.

#include "models/sql.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace marvolt::sql {

using models::SqlConnectionConfig;

enum class Engine { MySql, Postgres, Sqlite };

inline constexpr std::string_view kUnsupportedKindText = "不支持的数据库类型";

// `kind` trimmed and lower-cased: "mysql", "postgres" or "sqlite"; else "不支持的数据库类型".
std::expected<Engine, std::string> select_engine(const SqlConnectionConfig& config);

// What a server connect uses, checked and trimmed.
struct ServerTarget {
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  std::string password;
  std::string database;  // empty: none (MySQL), or "postgres" filled in (PostgreSQL)
};

std::expected<ServerTarget, std::string> mysql_target(const SqlConnectionConfig& config);
std::expected<ServerTarget, std::string> postgres_target(const SqlConnectionConfig& config);
std::expected<std::string, std::string> sqlite_path(const SqlConnectionConfig& config);

// The trimmed `database`, or empty.
std::string chosen_database(const SqlConnectionConfig& config);

// Unicode lower case of the whole text.
std::string lower_text(std::string_view s);

}  // namespace marvolt::sql
