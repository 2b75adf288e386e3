#include "db/connection.hpp"

#include "runtime/app_paths.hpp"

#include <fmt/format.h>

#include <shared_mutex>

namespace marvolt::db {
namespace {

struct Slot {
  std::shared_mutex lock;
  ConnectionHandle handle;
};

Slot& slot() {
  static Slot* s = new Slot();  // outlives every static destructor that might still use it
  return *s;
}

// One-row PRAGMA whose answer is read as text (journal_mode answers with the mode in force).
SqlResult<std::string> pragma_text(Connection& conn, const std::string& sql) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto has = stmt->step();
  if (!has) return std::unexpected(std::move(has.error()));
  if (!*has) return std::unexpected(SqliteError::no_rows());
  return stmt->row().text(0);
}

}  // namespace

DbConfig default_db_config() { return DbConfig{}; }

DbResult<std::filesystem::path> resolve_db_path() {
  auto dir = paths::app_data_dir();
  if (!dir) return std::unexpected(DbError::other("无法获取应用数据目录: " + dir.error()));
  return *dir / kDbFileName;
}

std::filesystem::path wal_path(const std::filesystem::path& db_path) {
  auto p = db_path;
  p += "-wal";
  return p;
}

std::filesystem::path shm_path(const std::filesystem::path& db_path) {
  auto p = db_path;
  p += "-shm";
  return p;
}

DbResult<Connection> open_db_connection(const std::filesystem::path& path) {
  auto conn = Connection::open(path, Connection::kStoreOpenFlags);
  if (!conn) return std::unexpected(DbError::connection(std::move(conn.error())));
  return std::move(*conn);
}

DbConfig configure_db_connection(Connection& conn, const DbConfig& config) {
  DbConfig applied = config;
  // The settings come from the configuration record only; nothing from outside reaches them.
  if (auto mode = pragma_text(conn, "PRAGMA journal_mode = " + config.journal_mode)) {
    applied.journal_mode = *mode;
  } else if (auto fallback = pragma_text(conn, "PRAGMA journal_mode = DELETE")) {
    applied.journal_mode = *fallback;
  } else {
    applied.journal_mode = "unknown";
  }
  // These answer with no row, which is fine: only the effect matters.
  (void)pragma_text(conn, "PRAGMA synchronous = " + config.synchronous);
  (void)pragma_text(conn, fmt::format("PRAGMA busy_timeout = {}", config.busy_timeout));
  (void)pragma_text(conn, std::string("PRAGMA foreign_keys = ") + (config.foreign_keys ? "ON" : "OFF"));
  return applied;
}

DbResult<void> install_db_connection(const std::filesystem::path&, Connection conn) {
  auto& s = slot();
  std::unique_lock lock(s.lock);
  if (s.handle) {
    lock.unlock();
    conn.close();
    return std::unexpected(DbError::already_initialized());
  }
  s.handle = std::make_shared<SharedConnection>(std::move(conn));
  return {};
}

void close_db_connection() {
  ConnectionHandle old;
  {
    auto& s = slot();
    std::unique_lock lock(s.lock);
    old = std::move(s.handle);
    s.handle.reset();
  }
  // `old` drops the slot's reference here, outside the lock; running operations keep theirs.
}

bool db_connection_installed() {
  auto& s = slot();
  std::shared_lock lock(s.lock);
  return s.handle != nullptr;
}

ConnectionHandle current_connection() {
  auto& s = slot();
  std::shared_lock lock(s.lock);
  return s.handle;
}

}  // namespace marvolt::db
