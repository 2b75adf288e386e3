#pragma once
// The one database connection of the process. It lives in a process-wide slot: a read-write
// lock over an optional shared handle, the connection itself behind the handle's mutex.
// A store operation copies the handle under the read lock, lets the lock go, then holds the
// connection's mutex for all of its statements. SQLite is opened without its own mutex, so
// these locks are what keeps two threads off the connection at the same time.

#include "db/db_error.hpp"
#include "db/sqlite.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

namespace marvolt::db {

inline constexpr std::string_view kDbFileName = "marvolt.db";

struct DbConfig {
  std::string journal_mode = "WAL";
  std::string synchronous = "NORMAL";
  std::uint32_t busy_timeout = 5000;  // milliseconds
  bool foreign_keys = true;
};

DbConfig default_db_config();

// The application data folder joined with marvolt.db; neither creates nor checks anything.
DbResult<std::filesystem::path> resolve_db_path();
// The write-ahead-log and shared-memory companions: the file name with "-wal" / "-shm".
std::filesystem::path wal_path(const std::filesystem::path& db_path);
std::filesystem::path shm_path(const std::filesystem::path& db_path);

DbResult<Connection> open_db_connection(const std::filesystem::path& path);
// Applies the settings; the result's journal_mode is the mode SQLite reports ("unknown" when
// neither the asked mode nor DELETE could be queried). Never fails.
DbConfig configure_db_connection(Connection& conn, const DbConfig& config);

struct SharedConnection {
  explicit SharedConnection(Connection c) : conn(std::move(c)) {}
  std::mutex mutex;
  Connection conn;
};
using ConnectionHandle = std::shared_ptr<SharedConnection>;

// Puts the connection into the slot; fails with AlreadyInitialized (closing the new one)
// when the slot holds one already.
DbResult<void> install_db_connection(const std::filesystem::path& path, Connection conn);
// Empties the slot; the connection closes when the last running operation lets it go.
void close_db_connection();
bool db_connection_installed();
// A copy of the installed handle, or null.
ConnectionHandle current_connection();

// Runs `body(Connection&)` holding the connection's mutex; "数据库尚未初始化" while the slot is
// empty. `body` returns std::expected<T, StoreError>.
template <class F>
auto with_connection(F&& body) -> std::invoke_result_t<F, Connection&> {
  ConnectionHandle handle = current_connection();
  if (!handle) return std::unexpected(StoreError::not_initialized());
  std::lock_guard lock(handle->mutex);
  return body(handle->conn);
}

}  // namespace marvolt::db
