#include "repositories/setting_repo.hpp"

#include "db/connection.hpp"
#include "utils/crypto.hpp"

namespace marvolt::repositories {

using db::Connection;
using db::StoreResult;

bool is_secret_setting(std::string_view key) {
  return key == "sync_password" || key == "sync_webdav_config" || key == "sql_manager_connections";
}

StoreResult<std::optional<std::string>> get_setting_value(Connection& conn, std::string_view key) {
  auto stmt = conn.prepare_cached("SELECT value FROM settings WHERE key = ?1");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto b = stmt->bind({db::text_value(std::string(key))}); !b) return std::unexpected(std::move(b.error()));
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
      {db::text_value(std::string(key)), db::text_value(std::string(value))});
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

StoreResult<std::optional<std::string>> db_get_setting(std::string_view key) {
  auto value = db::with_connection([&](Connection& c) { return get_setting_value(c, key); });
  if (!value || !*value || !is_secret_setting(key)) return value;
  if (value->value().empty()) return value;
  auto plain = crypto::decrypt_field(**value);
  if (!plain) return std::unexpected(db::StoreError(std::move(plain.error())));
  return std::optional<std::string>(plain->value_or(std::string()));
}

StoreResult<void> set_setting_value(std::string_view key, std::string_view value) {
  std::string stored(value);
  if (is_secret_setting(key) && !stored.empty()) {
    auto sealed = crypto::encrypt_field(stored);
    if (!sealed) return std::unexpected(db::StoreError(std::move(sealed.error())));
    stored = sealed->value_or(std::string());
  }
  return db::with_connection([&](Connection& c) { return write_setting_row(c, key, stored); });
}

}  // namespace marvolt::repositories
