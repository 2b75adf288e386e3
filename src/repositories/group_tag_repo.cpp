/*
 * Replaces and lists the links between groups and tags in the group_tags table. The functions that
 * take a Connection run the SQL and hand failures back as errors; the db_ ones call them through
 * db::with_connection. A write first checks that the group exists, then deletes its old links and
 * inserts the new ones in one transaction, so the change counts once the commit succeeds.
 */
#include "repositories/group_tag_repo.hpp"

#include "db/connection.hpp"

#include <set>

namespace marvolt::repositories {

using db::Connection;
using db::StoreResult;
using db::text_value;

StoreResult<bool> query_group_exists(Connection& conn, std::string_view path) {
  auto v = conn.query_int("SELECT EXISTS(SELECT 1 FROM groups WHERE path = ?1)", {text_value(std::string(path))});
  if (!v) return std::unexpected(std::move(v.error()));
  return *v != 0;
}

StoreResult<void> replace_group_tags(Connection& conn, std::string_view path, const std::vector<std::string>& tag_names) {
  auto exists = query_group_exists(conn, path);
  if (!exists) return std::unexpected(std::move(exists.error()));
  // An unknown path is refused before the transaction begins, so no delete or insert is tried for
  // it.
  if (!*exists) return std::unexpected(db::StoreError("分组不存在: " + std::string(path)));
  auto tx = db::Transaction::begin(conn);
  if (!tx) return std::unexpected(std::move(tx.error()));
  if (auto r = conn.execute("DELETE FROM group_tags WHERE group_path = ?1", {text_value(std::string(path))}); !r) {
    return std::unexpected(std::move(r.error()));
  }
  // The set drops repeated names and sorts them: {"b", "a", "b"} inserts a, then b. An empty list
  // inserts nothing, which leaves the group without tags.
  const std::set<std::string> distinct(tag_names.begin(), tag_names.end());
  for (const auto& name : distinct) {
    if (auto r = conn.execute("INSERT INTO group_tags (group_path, tag_name) VALUES (?1, ?2)",
                              {text_value(std::string(path)), text_value(name)});
        !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  if (auto c = tx->commit(); !c) return std::unexpected(std::move(c.error()));
  return {};
}

// Sorted by path, then tag, so one group's tags stand together. A failed step or column read gives
// an error, not a partial list.
StoreResult<std::vector<models::GroupTag>> list_group_tag_rows(Connection& conn) {
  auto stmt = conn.prepare("SELECT group_path, tag_name FROM group_tags ORDER BY group_path ASC, tag_name ASC");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  std::vector<models::GroupTag> out;
  for (;;) {
    auto has = stmt->step();
    if (!has) return std::unexpected(std::move(has.error()));
    if (!*has) break;
    const auto row = stmt->row();
    auto g = row.text(0);
    if (!g) return std::unexpected(std::move(g.error()));
    auto t = row.text(1);
    if (!t) return std::unexpected(std::move(t.error()));
    out.push_back({std::move(*g), std::move(*t)});
  }
  return out;
}

StoreResult<void> db_set_group_tags(std::string_view path, const std::vector<std::string>& tag_names) {
  return db::with_connection([&](Connection& c) { return replace_group_tags(c, path, tag_names); });
}

StoreResult<std::vector<models::GroupTag>> db_list_group_tags() { return db::with_connection(list_group_tag_rows); }

}  // namespace marvolt::repositories
