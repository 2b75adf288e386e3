/*
 * Declares snippet and group storage in two layers. Functions with a Connection parameter run on
 * the connection the caller passes, so several can be combined on one; the db_ functions obtain
 * the connection themselves. Failures come back in the StoreResult.
 */
#pragma once
// Command snippets and snippet groups, stored as the page sends them.

#include "db/db_error.hpp"
#include "db/sqlite.hpp"
#include "models/inventory.hpp"

#include <string_view>
#include <vector>

namespace marvolt::repositories {

// Writes all fields as given, including the id, version and both timestamps, so the caller fills
// them in first.
db::StoreResult<void> insert_snippet_row(db::Connection& conn, const models::Snippet& snippet);
// Finds the row by the snippet's id and leaves its created_at unchanged.
db::StoreResult<void> update_snippet_row(db::Connection& conn, const models::Snippet& snippet);
db::StoreResult<std::vector<models::Snippet>> list_snippet_rows(db::Connection& conn);
db::StoreResult<std::vector<models::SnippetGroup>> list_snippet_group_rows(db::Connection& conn);
// Moves the group's snippets to "default", then deletes its row.
db::StoreResult<void> delete_snippet_group_row(db::Connection& conn, std::string_view id);

// Ordered by updated_at, latest first.
db::StoreResult<std::vector<models::Snippet>> db_list_snippets();
db::StoreResult<void> db_create_snippet(const models::Snippet& snippet);
db::StoreResult<void> db_update_snippet(const models::Snippet& snippet);
db::StoreResult<void> db_delete_snippet(std::string_view id);
// Ordered by created_at, oldest first.
db::StoreResult<std::vector<models::SnippetGroup>> db_list_snippet_groups();
db::StoreResult<void> db_insert_snippet_group(const models::SnippetGroup& group);
db::StoreResult<void> db_update_snippet_group(const models::SnippetGroup& group);
db::StoreResult<void> db_delete_snippet_group(std::string_view id);

}  // namespace marvolt::repositories
