/*
 * Reads and writes single settings, keeping the values of secret keys encrypted in the row and
 * plain for the caller. Both directions ask is_secret_setting, so they agree on which rows are
 * sealed. Encryption runs before the store is called and decryption after it has returned; a
 * failure of either becomes a StoreError.
 */
#include "repositories/setting_repo.hpp"

#include "db/connection.hpp"
#include "db/settings_rows.hpp"
#include "utils/crypto.hpp"

namespace marvolt::repositories {

using db::Connection;
using db::StoreResult;

bool is_secret_setting(std::string_view key) {
  return key == "sync_password" || key == "sync_webdav_config" || key == "sql_manager_connections" ||
         key == "sql_manager_query_history" || key == "ai_api_keys";
}

StoreResult<std::optional<std::string>> db_get_setting(std::string_view key) {
  auto value = db::with_connection([&](Connection& c) { return db::read_setting_row(c, key); });
  if (!value || !*value || !is_secret_setting(key)) return value;
  // set_setting_value stores an empty secret unencrypted, so there is nothing to decrypt here.
  if (value->value().empty()) return value;
  auto plain = crypto::decrypt_field(**value);
  if (!plain) return std::unexpected(db::StoreError(std::move(plain.error())));
  // A decryption that yields no text reads as an empty setting, not as an absent one.
  return std::optional<std::string>(plain->value_or(std::string()));
}

StoreResult<void> set_setting_value(std::string_view key, std::string_view value) {
  std::string stored(value);
  if (is_secret_setting(key) && !stored.empty()) {
    auto sealed = crypto::encrypt_field(stored);
    // Returning before the write leaves the stored row as it was.
    if (!sealed) return std::unexpected(db::StoreError(std::move(sealed.error())));
    stored = sealed->value_or(std::string());
  }
  return db::with_connection([&](Connection& c) { return db::write_setting_row(c, key, stored); });
}

}  // namespace marvolt::repositories
