#pragma once
// Rows of the settings table as stored, on a connection the caller holds. The settings
// repository adds the encryption of the secret keys on top; start-up uses these directly
// for its own marker rows.

#include "db/db_error.hpp"
#include "db/sqlite.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace marvolt::db {

// The stored value text, or nothing when the key has no row.
StoreResult<std::optional<std::string>> read_setting_row(Connection& conn, std::string_view key);
// Inserts the row, or replaces the value of an existing key.
StoreResult<void> write_setting_row(Connection& conn, std::string_view key, std::string_view value);

}  // namespace marvolt::db
