#include "db/settings_rows.hpp"

namespace marvolt::db {

StoreResult<std::optional<std::string>> read_setting_row(Connection& conn, std::string_view key) {
  auto stmt = conn.prepare_cached("SELECT value FROM settings WHERE key = ?1");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto b = stmt->bind({text_value(std::string(key))}); !b) return std::unexpected(std::move(b.error()));
  auto has = stmt->step();
  if (!has) return std::unexpected(std::move(has.error()));
  if (!*has) return std::optional<std::string>();
  auto v = stmt->row().text(0);
  if (!v) return std::unexpected(std::move(v.error()));
  return std::optional<std::string>(std::move(*v));
}

StoreResult<void> write_setting_row(Connection& conn, std::string_view key, std::string_view value) {
  auto r = conn.execute(
      "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
      {text_value(std::string(key)), text_value(std::string(value))});
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

}  // namespace marvolt::db
