#pragma once
// Links between host groups and tags.

#include "db/db_error.hpp"
#include "db/sqlite.hpp"
#include "models/inventory.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace marvolt::repositories {

// "SELECT EXISTS(...)" for the path: true or false, or the query's failure.
db::StoreResult<bool> query_group_exists(db::Connection& conn, std::string_view path);
// Replaces the group's links with one per distinct name, in one transaction.
db::StoreResult<void> replace_group_tags(db::Connection& conn, std::string_view path,
                                         const std::vector<std::string>& tag_names);
db::StoreResult<std::vector<models::GroupTag>> list_group_tag_rows(db::Connection& conn);

db::StoreResult<void> db_set_group_tags(std::string_view path, const std::vector<std::string>& tag_names);
db::StoreResult<std::vector<models::GroupTag>> db_list_group_tags();

}  // namespace marvolt::repositories
