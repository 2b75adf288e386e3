/*
 * Keeps the tags table and, on deletion, the two link tables that attach tags to hosts and groups.
 * A tag is identified by its name alone, so creating one that exists only recolours it. Functions
 * taking a Connection hold the SQL, and the db_ functions run them inside db::with_connection.
 */
#include "repositories/tag_repo.hpp"

#include "db/connection.hpp"

namespace marvolt::repositories {

using db::Connection;
using db::StoreResult;
using db::text_value;

StoreResult<models::Tag> upsert_tag(Connection& conn, const models::CreateTagInput& input) {
  // INSERT OR REPLACE would delete the old row first, and the foreign-key cascades would take
  // the tag off every host and group; updating the colour in place keeps those links.
  auto r = conn.execute("INSERT INTO tags (name, color) VALUES (?1, ?2) ON CONFLICT(name) DO UPDATE SET color = excluded.color",
                        {text_value(input.name), text_value(input.color)});
  if (!r) return std::unexpected(std::move(r.error()));
  // Built from the input, without a second query: after either branch of the upsert the row holds
  // this name and colour.
  return models::Tag{input.name, input.color};
}

// Three statements in one transaction, so a tag can't vanish while some of its links remain.
StoreResult<void> delete_tag_rows(Connection& conn, std::string_view name) {
  auto tx = db::Transaction::begin(conn);
  if (!tx) return std::unexpected(std::move(tx.error()));
  // Links go before the tag they refer to. All three statements take the name as ?1, which lets
  // one loop bind them.
  for (std::string_view sql : {"DELETE FROM host_tags WHERE tag_name = ?1", "DELETE FROM group_tags WHERE tag_name = ?1",
                               "DELETE FROM tags WHERE name = ?1"}) {
    if (auto r = conn.execute(sql, {text_value(std::string(name))}); !r) return std::unexpected(std::move(r.error()));
  }
  // Only this makes the deletions last; the error returns above leave without reaching it.
  if (auto c = tx->commit(); !c) return std::unexpected(std::move(c.error()));
  return {};
}

StoreResult<std::vector<models::Tag>> list_tag_rows(Connection& conn) {
  auto stmt = conn.prepare("SELECT name, color FROM tags ORDER BY name ASC");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  std::vector<models::Tag> out;
  for (;;) {
    auto has = stmt->step();
    if (!has) return std::unexpected(std::move(has.error()));
    if (!*has) break;
    // The indexes follow the SELECT: 0 is the name, 1 the colour.
    const auto row = stmt->row();
    auto name = row.text(0);
    if (!name) return std::unexpected(std::move(name.error()));
    auto color = row.text(1);
    if (!color) return std::unexpected(std::move(color.error()));
    out.push_back({std::move(*name), std::move(*color)});
  }
  return out;
}

StoreResult<std::vector<models::Tag>> db_list_tags() { return db::with_connection(list_tag_rows); }

StoreResult<models::Tag> db_create_tag(const models::CreateTagInput& input) {
  return db::with_connection([&](Connection& c) { return upsert_tag(c, input); });
}

StoreResult<void> db_delete_tag(std::string_view name) {
  return db::with_connection([&](Connection& c) { return delete_tag_rows(c, name); });
}

}  // namespace marvolt::repositories
