#pragma once
// Tags: a name and a colour, attached to hosts and host groups.

#include "db/db_error.hpp"
#include "db/sqlite.hpp"
#include "models/inventory.hpp"

#include <string_view>
#include <vector>

namespace marvolt::repositories {

// Creates the tag, or changes the colour of an existing one in place (its links stay).
db::StoreResult<models::Tag> upsert_tag(db::Connection& conn, const models::CreateTagInput& input);
// Removes the tag and every host and group link to it, all or nothing.
db::StoreResult<void> delete_tag_rows(db::Connection& conn, std::string_view name);
db::StoreResult<std::vector<models::Tag>> list_tag_rows(db::Connection& conn);

db::StoreResult<std::vector<models::Tag>> db_list_tags();
db::StoreResult<models::Tag> db_create_tag(const models::CreateTagInput& input);
db::StoreResult<void> db_delete_tag(std::string_view name);

}  // namespace marvolt::repositories
