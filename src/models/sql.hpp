#pragma once
// The connection settings of the SQL client commands.

#include "models/json.hpp"
#include "models/record.hpp"

#include <cstdint>
#include <optional>
#include <string>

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
