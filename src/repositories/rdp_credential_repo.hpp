#pragma once
// Rows of the RDP password table: one entry per name (the saved host and gateway passwords
// of the remote-desktop commands), the password in the store's encrypted-field form.

#include "db/db_error.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace marvolt::repositories {

struct RdpCredentialRow {
  std::string target;
  std::string username;
  std::string password;  // plain: encrypted on write, decrypted on read
  std::string comment;
};

db::StoreResult<std::optional<RdpCredentialRow>> db_get_rdp_credential(std::string_view target);
// Inserts the entry or replaces the one of the same name.
db::StoreResult<void> db_put_rdp_credential(const RdpCredentialRow& row);
// False when there was no such entry.
db::StoreResult<bool> db_delete_rdp_credential(std::string_view target);

}  // namespace marvolt::repositories
