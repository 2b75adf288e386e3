/*
 * Maps notes and note groups between their model structs and SQLite rows. The functions ending in
 * _row or _rows take a connection, so a caller that already holds one can use them; the db_
 * functions obtain one through with_connection and run the same helpers or a statement of their
 * own. Lists go through one template that steps a query and hands each row to a reader. The
 * readers pick columns by index, so a SELECT list and its reader must change together.
 */
#include "repositories/note_repo.hpp"

#include "db/connection.hpp"
#include "repositories/json_columns.hpp"
#include "repositories/row_support.hpp"

namespace marvolt::repositories {

using db::Connection;
using db::int_value;
using db::StoreResult;
using db::text_value;

namespace {

// Indexes follow the SELECT list of list_note_rows: 0 is the id, 6 the tags, 10 the update time. A
// number that does not fit, such as a version of 3000000000, fails the row.
StoreResult<models::Note> read_note(const db::Row& row) {
  models::Note n;
  MARVOLT_READ(tags, row.text(6));
  // There is no error to check here: text that is not a JSON list of strings gives no tags, and
  // the rest of the note still loads.
  n.tags = text_list_from_json(*tags);
  MARVOLT_READ(id, row.text(0));
  MARVOLT_READ(title, row.text(1));
  MARVOLT_READ(content, row.text(2));
  MARVOLT_READ(plain, row.text(3));
  MARVOLT_READ(group, row.text(4));
  MARVOLT_READ(type, row.int32(5));
  MARVOLT_READ(sync, row.int32(7));
  MARVOLT_READ(version, row.int32(8));
  MARVOLT_READ(created, row.text(9));
  MARVOLT_READ(updated, row.text(10));
  n.id = std::move(*id);
  n.title = std::move(*title);
  n.content = std::move(*content);
  n.plain_text = std::move(*plain);
  n.group_id = std::move(*group);
  n.type = *type;
  n.sync_status = *sync;
  n.version = *version;
  n.created_at = std::move(*created);
  n.updated_at = std::move(*updated);
  return n;
}

StoreResult<models::NoteGroup> read_note_group(const db::Row& row) {
  MARVOLT_READ(id, row.text(0));
  MARVOLT_READ(name, row.text(1));
  // A top-level group has NULL here, hence the optional read; the other columns must hold a value.
  MARVOLT_READ(parent, row.opt_text(2));
  MARVOLT_READ(sync, row.int32(3));
  MARVOLT_READ(version, row.int32(4));
  MARVOLT_READ(created, row.text(5));
  MARVOLT_READ(updated, row.text(6));
  // The values are matched to the fields by position, so this order has to follow the declaration
  // of NoteGroup.
  return models::NoteGroup{std::move(*id),  std::move(*name),    std::move(*parent),  *sync,
                           *version,        std::move(*created), std::move(*updated)};
}

#undef MARVOLT_READ

// Runs the query and collects what `read` makes of each row. A failure to prepare, step or read
// returns the error alone and drops the rows gathered so far, so a caller does not get a partial
// list. A query without rows gives an empty vector.
template <class T, class Read>
StoreResult<std::vector<T>> list(Connection& c, std::string_view sql, Read read) {
  auto stmt = c.prepare(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  std::vector<T> out;
  for (;;) {
    auto has = stmt->step();
    if (!has) return std::unexpected(std::move(has.error()));
    if (!*has) break;
    // The row is read before the next step(), because SQLite's column values last only until the
    // statement moves on.
    auto item = read(stmt->row());
    if (!item) return std::unexpected(std::move(item.error()));
    out.push_back(std::move(*item));
  }
  return out;
}

}  // namespace

// The values stand in the order of the numbered placeholders, so ?7 is the tags as JSON text. An
// id that is already stored is an error, not a replacement.
StoreResult<void> insert_note_row(Connection& c, const models::Note& n) {
  return run_statement(c,
             "INSERT INTO notes (id, title, content, plain_text, group_id, type, tags, sync_status, version, "
             "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
             {text_value(n.id), text_value(n.title), text_value(n.content), text_value(n.plain_text),
              text_value(n.group_id), int_value(n.type), text_value(text_list_json(n.tags)), int_value(n.sync_status),
              int_value(n.version), text_value(n.created_at), text_value(n.updated_at)});
}

// The creation time is left out, so the stored one survives whatever the struct holds. The version
// is written without being compared, so the last writer wins. An id that matches no row changes
// nothing and still succeeds.
StoreResult<void> update_note_row(Connection& c, const models::Note& n) {
  return run_statement(c,
             "UPDATE notes SET title=?1, content=?2, plain_text=?3, group_id=?4, type=?5, tags=?6, sync_status=?7, "
             "version=?8, updated_at=?9 WHERE id=?10",
             {text_value(n.title), text_value(n.content), text_value(n.plain_text), text_value(n.group_id),
              int_value(n.type), text_value(text_list_json(n.tags)), int_value(n.sync_status), int_value(n.version),
              text_value(n.updated_at), text_value(n.id)});
}

// The times are compared as text, so newest first holds as long as they share one format:
// 2024-01-01T00:00:02.000Z sorts above 2024-01-01T00:00:01.000Z.
StoreResult<std::vector<models::Note>> list_note_rows(Connection& c) {
  return list<models::Note>(c,
                            "SELECT id, title, content, plain_text, group_id, type, tags, sync_status, version, "
                            "created_at, updated_at FROM notes ORDER BY updated_at DESC",
                            read_note);
}

StoreResult<std::vector<models::NoteGroup>> list_note_group_rows(Connection& c) {
  return list<models::NoteGroup>(
      c, "SELECT id, name, parent_id, sync_status, version, created_at, updated_at FROM note_groups ORDER BY created_at ASC",
      read_note_group);
}

// The group's own row goes last, so if one of the updates fails the group is still there and the
// call can be repeated; an update that has already run then finds nothing left to change. Only
// direct children are detached: a grandchild keeps its parent.
StoreResult<void> delete_note_group_row(Connection& c, std::string_view id) {
  const std::string key(id);
  if (auto r = run_statement(c, "UPDATE notes SET group_id = 'default' WHERE group_id = ?1", {text_value(key)}); !r) return r;
  if (auto r = run_statement(c, "UPDATE note_groups SET parent_id = NULL WHERE parent_id = ?1", {text_value(key)}); !r) return r;
  return run_statement(c, "DELETE FROM note_groups WHERE id = ?1", {text_value(key)});
}

StoreResult<std::vector<models::Note>> db_list_notes() { return db::with_connection(list_note_rows); }

StoreResult<void> db_create_note(const models::Note& note) {
  return db::with_connection([&](Connection& c) { return insert_note_row(c, note); });
}

StoreResult<void> db_update_note(const models::Note& note) {
  return db::with_connection([&](Connection& c) { return update_note_row(c, note); });
}

// Deleting an id that is not stored removes no rows and counts as success; the caller is not told
// the difference.
StoreResult<void> db_delete_note(std::string_view id) {
  return db::with_connection(
      [&](Connection& c) { return run_statement(c, "DELETE FROM notes WHERE id = ?1", {text_value(std::string(id))}); });
}

StoreResult<std::vector<models::NoteGroup>> db_list_note_groups() { return db::with_connection(list_note_group_rows); }

// A missing parent is bound as NULL, the same form that deleting a parent group leaves behind.
StoreResult<void> db_insert_note_group(const models::NoteGroup& g) {
  return db::with_connection([&](Connection& c) {
    return run_statement(c,
               "INSERT INTO note_groups (id, name, parent_id, sync_status, version, created_at, updated_at) VALUES "
               "(?1, ?2, ?3, ?4, ?5, ?6, ?7)",
               {text_value(g.id), text_value(g.name), db::opt_text_value(g.parent_id), int_value(g.sync_status),
                int_value(g.version), text_value(g.created_at), text_value(g.updated_at)});
  });
}

// As with notes, the creation time is not written, so an edit does not move the group in a list
// sorted by it.
StoreResult<void> db_update_note_group(const models::NoteGroup& g) {
  return db::with_connection([&](Connection& c) {
    return run_statement(c, "UPDATE note_groups SET name=?1, parent_id=?2, sync_status=?3, version=?4, updated_at=?5 WHERE id=?6",
               {text_value(g.name), db::opt_text_value(g.parent_id), int_value(g.sync_status), int_value(g.version),
                text_value(g.updated_at), text_value(g.id)});
  });
}

StoreResult<void> db_delete_note_group(std::string_view id) {
  return db::with_connection([&](Connection& c) { return delete_note_group_row(c, id); });
}

}  // namespace marvolt::repositories
