#pragma once
// Start-up of the store: find or create marvolt.db, open and configure it, create the schema
// of a new file or back up and migrate an existing one, validate, seed default data, and only
// then install the connection. Each step is reported through a progress callback (the shell
// forwards it to the page as `db-init-progress`) and written to the start-up log.
// Also the two maintenance entry points that page commands reach later in the run.

#include "db/db_error.hpp"
#include "db/sqlite.hpp"

#include <boost/json/value.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace marvolt::db {

struct DbInitProgress {
  std::string step;
  std::string message;
  std::uint8_t progress = 0;
  // The store could not be started: the last event of the run, at 100.
  bool failed = false;
  friend bool operator==(const DbInitProgress&, const DbInitProgress&) = default;
};

// {"step":..,"message":..,"progress":..} in that order, then "failed":true for a failure.
boost::json::value to_json(const DbInitProgress& p);

// "数据库初始化失败: " and the failure's text: how start-up names a store it could not start.
std::string init_failure_text(const DbError& error);

// The closing event of a start-up that failed with `text` (init_failure_text).
DbInitProgress failed_progress(std::string text);

using ProgressSink = std::function<void(const DbInitProgress&)>;

// Runs the whole start-up sequence on the calling thread. On a failure the store stays
// uninitialised; start-up names it with init_failure_text and shows it to the user.
DbResult<void> init_database(const ProgressSink& emit = {});

// Copies the database file (and its write-ahead log, if any) to
// <db>.backup_YYYYMMDD_HHMMSS beside it.
DbResult<std::filesystem::path> backup_database(const std::filesystem::path& db_path);

DbResult<void> seed_default_data(Connection& conn, bool is_new_file);

// Closes the connection and removes the database file and its companions; the store stays
// uninitialised for the rest of the run.
DbResult<void> delete_database_files();

// Logs "强制执行数据库迁移..." and runs the repair; its summary text, or Other(failure text).
DbResult<std::string> force_migrate();

}  // namespace marvolt::db
