#pragma once
// The settings table: key and value texts. Three keys hold secrets and are kept in the
// encrypted-field form; the page always reads and writes them in plain text.

#include "db/db_error.hpp"
#include "db/sqlite.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace marvolt::repositories {

bool is_secret_setting(std::string_view key);  // sync_password, sync_webdav_config, sql_manager_connections

// Store operations (take the shared connection).
db::StoreResult<std::optional<std::string>> db_get_setting(std::string_view key);
db::StoreResult<void> set_setting_value(std::string_view key, std::string_view value);

}  // namespace marvolt::repositories
