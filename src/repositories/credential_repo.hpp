#pragma once
// Saved logins: a user name with a password or a private key (with passphrase and
// certificate). Secrets are stored encrypted and handed out in plain text.

#include "db/db_error.hpp"
#include "db/sqlite.hpp"
#include "models/inventory.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace marvolt::repositories {

db::StoreResult<models::Credential> map_credential_row(const db::Row& row);
db::StoreResult<std::optional<models::Credential>> get_credential_row(db::Connection& conn, std::string_view id);
db::StoreResult<std::vector<models::Credential>> list_credential_rows(db::Connection& conn);
db::StoreResult<std::vector<models::Credential>> list_syncable_credential_rows(db::Connection& conn);
db::StoreResult<models::Credential> insert_credential_row(db::Connection& conn, const models::CreateCredentialInput& input);
db::StoreResult<models::Credential> update_credential_row(db::Connection& conn, std::string_view id,
                                                          const models::UpdateCredentialInput& updates);

db::StoreResult<std::vector<models::Credential>> db_list_credentials();
db::StoreResult<std::vector<models::Credential>> db_list_syncable_credentials();
db::StoreResult<std::optional<models::Credential>> db_get_credential(std::string_view id);
db::StoreResult<models::Credential> db_create_credential(const models::CreateCredentialInput& input);
db::StoreResult<models::Credential> db_update_credential(std::string_view id, const models::UpdateCredentialInput& updates);
db::StoreResult<void> db_delete_credential(std::string_view id);

}  // namespace marvolt::repositories
