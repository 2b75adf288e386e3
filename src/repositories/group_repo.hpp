#pragma once
// Host groups, named by their full "/"-separated path, each recording its parent's path.

#include "db/db_error.hpp"
#include "db/sqlite.hpp"
#include "models/inventory.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::repositories {

inline constexpr std::string_view kDefaultGroupPath = "默认分组";

db::StoreResult<std::int64_t> count_hosts_in_group(db::Connection& conn, std::string_view path);
// Makes sure the (trimmed) path and every ancestor exist; a blank path does nothing.
db::StoreResult<void> ensure_group_path(db::Connection& conn, std::string_view path);
// Creates the group or moves it under the given parent (or to the top without one).
db::StoreResult<models::Group> upsert_group(db::Connection& conn, const models::CreateGroupInput& input);
db::StoreResult<void> delete_group_row(db::Connection& conn, std::string_view path);
db::StoreResult<std::vector<models::Group>> list_group_rows(db::Connection& conn);
db::StoreResult<std::int64_t> count_groups(db::Connection& conn);

db::StoreResult<std::vector<models::Group>> db_list_groups();
db::StoreResult<models::Group> db_create_group(const models::CreateGroupInput& input);
// Refuses while hosts are filed directly under the path; recreates the default group when
// the last group goes.
db::StoreResult<void> db_delete_group(std::string_view path);

}  // namespace marvolt::repositories
