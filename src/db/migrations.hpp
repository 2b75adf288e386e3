#pragma once
// Schema versions and the ordered list of migrations that brings a file of any earlier
// version to CURRENT_SCHEMA_VERSION, with the small schema probes they are built from.
// Everything here runs on a connection its caller has to itself.

#include "db/db_error.hpp"
#include "db/sqlite.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::db {

inline constexpr std::string_view kMigrationsLogTarget = "marvolt_lib::db::migrations";

struct Migration {
  std::string_view description;
  std::function<DbResult<void>(Connection&)> apply;  // runs inside an open transaction
  std::uint32_t from_version;
  std::uint32_t to_version;
};

const std::vector<Migration>& migrations();

DbResult<bool> table_exists(Connection& conn, std::string_view name);
DbResult<bool> column_exists(Connection& conn, std::string_view table, std::string_view column);
DbResult<std::vector<std::string>> table_columns(Connection& conn, std::string_view table);
// The largest recorded version; none without the table or with an empty one.
DbResult<std::optional<std::uint32_t>> read_schema_version(Connection& conn);
// True when it added the column. Table, column and definition come from our own constants.
DbResult<bool> add_column_if_missing(Connection& conn, std::string_view table, std::string_view column,
                                     std::string_view definition);
// Applies every migration between the two versions, each in its own transaction; returns how
// many ran. A failure keeps the ones before it committed.
DbResult<std::uint32_t> run_migrations(Connection& conn, std::uint32_t from, std::uint32_t to);

// The repair entry point: runs pending migrations on the installed connection, or runs
// migrations 7 onwards again when the file claims a version whose columns are missing.
// Returns the summary text for the user.
DbResult<std::string> repair_and_migrate();

}  // namespace marvolt::db
