#pragma once
// Notes and note groups, stored as the page sends them (ids, times, versions are the page's).

#include "db/db_error.hpp"
#include "db/sqlite.hpp"
#include "models/inventory.hpp"

#include <string_view>
#include <vector>

namespace marvolt::repositories {

db::StoreResult<void> insert_note_row(db::Connection& conn, const models::Note& note);
db::StoreResult<void> update_note_row(db::Connection& conn, const models::Note& note);
db::StoreResult<std::vector<models::Note>> list_note_rows(db::Connection& conn);
db::StoreResult<std::vector<models::NoteGroup>> list_note_group_rows(db::Connection& conn);
// Moves the group's notes to "default", makes its children top-level, deletes its row.
db::StoreResult<void> delete_note_group_row(db::Connection& conn, std::string_view id);

db::StoreResult<std::vector<models::Note>> db_list_notes();
db::StoreResult<void> db_create_note(const models::Note& note);
db::StoreResult<void> db_update_note(const models::Note& note);
db::StoreResult<void> db_delete_note(std::string_view id);
db::StoreResult<std::vector<models::NoteGroup>> db_list_note_groups();
db::StoreResult<void> db_insert_note_group(const models::NoteGroup& group);
db::StoreResult<void> db_update_note_group(const models::NoteGroup& group);
db::StoreResult<void> db_delete_note_group(std::string_view id);

}  // namespace marvolt::repositories
