/*
 * Stores snippets and their groups in two SQLite tables and reads them back as models. Reads go
 * through the list template, which steps a prepared query and hands each row to a reader function;
 * writes bind their values in placeholder order and go through run_statement. The tags and params
 * lists are kept as JSON text in one column each. Functions taking a Connection do the work, and
 * the db_ functions run them, or a statement of their own, inside db::with_connection. The first
 * error ends an operation and is returned to the caller.
 */
#include "repositories/snippet_repo.hpp"

#include "db/connection.hpp"
#include "repositories/json_columns.hpp"
#include "repositories/row_support.hpp"

namespace marvolt::repositories {

using db::Connection;
using db::int_value;
using db::StoreResult;
using db::text_value;

namespace {

// Column numbers count from 0 in the order of the SELECT in list_snippet_rows, so a column added
// or moved there must be renumbered here: tags is the sixth name and is read as 5.
StoreResult<models::Snippet> read_snippet(const db::Row& row) {
  models::Snippet s;
  // MARVOLT_READ expands to a declaration and an if with a return, so it has to stand as a
  // statement of its own in a block; the variable it declares is the result object, hence the * at
  // each use.
  MARVOLT_READ(tags, row.text(5));
  s.tags = text_list_from_json(*tags);
  MARVOLT_READ(params, row.text(6));
  s.params = value_list_from_json(*params);
  MARVOLT_READ(id, row.text(0));
  MARVOLT_READ(name, row.text(1));
  MARVOLT_READ(content, row.text(2));
  MARVOLT_READ(description, row.text(3));
  MARVOLT_READ(group, row.text(4));
  MARVOLT_READ(sync, row.int32(7));
  MARVOLT_READ(version, row.int32(8));
  MARVOLT_READ(created, row.text(9));
  MARVOLT_READ(updated, row.text(10));
  s.id = std::move(*id);
  s.name = std::move(*name);
  s.content = std::move(*content);
  s.description = std::move(*description);
  s.group_id = std::move(*group);
  s.sync_status = *sync;
  s.version = *version;
  s.created_at = std::move(*created);
  s.updated_at = std::move(*updated);
  return s;
}

// Follows the column order of the SELECT in list_snippet_group_rows, again from 0.
StoreResult<models::SnippetGroup> read_snippet_group(const db::Row& row) {
  MARVOLT_READ(id, row.text(0));
  MARVOLT_READ(name, row.text(1));
  MARVOLT_READ(sync, row.int32(2));
  MARVOLT_READ(version, row.int32(3));
  MARVOLT_READ(created, row.text(4));
  MARVOLT_READ(updated, row.text(5));
  // The values are matched to the fields of SnippetGroup by position, so this order must change
  // together with the struct.
  return models::SnippetGroup{std::move(*id), std::move(*name), *sync, *version, std::move(*created),
                              std::move(*updated)};
}

#undef MARVOLT_READ

// Runs a query without parameters and collects its rows in query order. Read takes one row and
// returns a StoreResult<T>. One row that can't be read fails the whole list, and the rows gathered
// so far are dropped; a query without rows gives an empty vector.
template <class T, class Read>
StoreResult<std::vector<T>> list(Connection& c, std::string_view sql, Read read) {
  auto stmt = c.prepare(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  std::vector<T> out;
  for (;;) {
    // The step result has two layers: no value means the step failed, a value of false means the
    // rows are used up.
    auto has = stmt->step();
    if (!has) return std::unexpected(std::move(has.error()));
    if (!*has) break;
    auto item = read(stmt->row());
    if (!item) return std::unexpected(std::move(item.error()));
    out.push_back(std::move(*item));
  }
  return out;
}

}  // namespace

// The value at position n of the list fills placeholder ?n, so the column names, the placeholders
// and the values must keep the same order. Both JSON columns are written with the counterparts of
// the functions read_snippet uses.
StoreResult<void> insert_snippet_row(Connection& c, const models::Snippet& s) {
  return run_statement(c,
             "INSERT INTO snippets (id, name, content, description, group_id, tags, params, sync_status, version, "
             "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
             {text_value(s.id), text_value(s.name), text_value(s.content), text_value(s.description),
              text_value(s.group_id), text_value(text_list_json(s.tags)), text_value(value_list_json(s.params)),
              int_value(s.sync_status), int_value(s.version), text_value(s.created_at), text_value(s.updated_at)});
}

// The id is bound last, as ?10, and created_at isn't in the SET list, so the creation time in the
// row survives whatever the model holds. The version is written as given, without comparing it to
// the stored one. In SQLite an UPDATE that matches no row is not an error.
StoreResult<void> update_snippet_row(Connection& c, const models::Snippet& s) {
  return run_statement(c,
             "UPDATE snippets SET name=?1, content=?2, description=?3, group_id=?4, tags=?5, params=?6, "
             "sync_status=?7, version=?8, updated_at=?9 WHERE id=?10",
             {text_value(s.name), text_value(s.content), text_value(s.description), text_value(s.group_id),
              text_value(text_list_json(s.tags)), text_value(value_list_json(s.params)), int_value(s.sync_status),
              int_value(s.version), text_value(s.updated_at), text_value(s.id)});
}

// Latest change first. The database compares the stored updated_at values, so the timestamps need
// a form that sorts in time order.
StoreResult<std::vector<models::Snippet>> list_snippet_rows(Connection& c) {
  return list<models::Snippet>(c,
                               "SELECT id, name, content, description, group_id, tags, params, sync_status, version, "
                               "created_at, updated_at FROM snippets ORDER BY updated_at DESC",
                               read_snippet);
}

// Oldest group first, so a new group with a later created_at joins at the end.
StoreResult<std::vector<models::SnippetGroup>> list_snippet_group_rows(Connection& c) {
  return list<models::SnippetGroup>(
      c, "SELECT id, name, sync_status, version, created_at, updated_at FROM snippet_groups ORDER BY created_at ASC",
      read_snippet_group);
}

StoreResult<void> delete_snippet_group_row(Connection& c, std::string_view id) {
  const std::string key(id);
  // The snippets are moved first: if this fails, the function returns while the group row is still
  // there. The target id 'default' is fixed in the statement.
  if (auto r = run_statement(c, "UPDATE snippets SET group_id = 'default' WHERE group_id = ?1", {text_value(key)}); !r) return r;
  return run_statement(c, "DELETE FROM snippet_groups WHERE id = ?1", {text_value(key)});
}

StoreResult<std::vector<models::Snippet>> db_list_snippets() { return db::with_connection(list_snippet_rows); }

StoreResult<void> db_create_snippet(const models::Snippet& s) {
  return db::with_connection([&](Connection& c) { return insert_snippet_row(c, s); });
}

StoreResult<void> db_update_snippet(const models::Snippet& s) {
  return db::with_connection([&](Connection& c) { return update_snippet_row(c, s); });
}

// The id becomes a std::string because text_value is given an owned string here, not a view.
StoreResult<void> db_delete_snippet(std::string_view id) {
  return db::with_connection(
      [&](Connection& c) { return run_statement(c, "DELETE FROM snippets WHERE id = ?1", {text_value(std::string(id))}); });
}

StoreResult<std::vector<models::SnippetGroup>> db_list_snippet_groups() {
  return db::with_connection(list_snippet_group_rows);
}

StoreResult<void> db_insert_snippet_group(const models::SnippetGroup& g) {
  return db::with_connection([&](Connection& c) {
    return run_statement(c,
               "INSERT INTO snippet_groups (id, name, sync_status, version, created_at, updated_at) VALUES (?1, ?2, "
               "?3, ?4, ?5, ?6)",
               {text_value(g.id), text_value(g.name), int_value(g.sync_status), int_value(g.version),
                text_value(g.created_at), text_value(g.updated_at)});
  });
}

// As with snippets, created_at is left out and the id is bound last.
StoreResult<void> db_update_snippet_group(const models::SnippetGroup& g) {
  return db::with_connection([&](Connection& c) {
    return run_statement(c, "UPDATE snippet_groups SET name=?1, sync_status=?2, version=?3, updated_at=?4 WHERE id=?5",
               {text_value(g.name), int_value(g.sync_status), int_value(g.version), text_value(g.updated_at),
                text_value(g.id)});
  });
}

StoreResult<void> db_delete_snippet_group(std::string_view id) {
  return db::with_connection([&](Connection& c) { return delete_snippet_group_row(c, id); });
}

}  // namespace marvolt::repositories
