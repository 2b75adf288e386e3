#include "db/maintenance.hpp"

#include "db/connection.hpp"
#include "db/init.hpp"
#include "db/init_log.hpp"
#include "runtime/app_paths.hpp"

namespace marvolt::db {

std::expected<std::string, std::string> get_db_path() {
  auto p = resolve_db_path();
  if (!p) return std::unexpected(p.error().text());
  return p->string();
}

std::expected<std::string, std::string> get_log_dir() {
  auto dir = paths::app_log_dir();
  if (!dir) return std::unexpected("无法获取应用数据目录: " + dir.error());
  return dir->string();
}

std::expected<void, std::string> delete_db_file() {
  auto r = delete_database_files();
  if (!r) return std::unexpected(r.error().text());
  return {};
}

std::expected<std::string, std::string> force_migrate_database() {
  auto r = force_migrate();
  if (!r) return std::unexpected(r.error().text());
  return std::move(*r);
}

std::vector<std::string> get_init_logs() { return init_log_lines(); }
std::vector<std::string> get_init_errors() { return init_error_lines(); }

}  // namespace marvolt::db
