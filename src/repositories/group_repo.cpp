#include "repositories/group_repo.hpp"

#include "db/connection.hpp"
#include "runtime/debug_notation.hpp"
#include "runtime/text.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <set>

namespace marvolt::repositories {

using db::Connection;
using db::StoreResult;
using db::text_value;

StoreResult<std::int64_t> count_hosts_in_group(Connection& conn, std::string_view path) {
  auto n = conn.query_int("SELECT COUNT(1) FROM hosts WHERE group_path = ?1", {text_value(std::string(path))});
  if (!n) return std::unexpected(std::move(n.error()));
  return *n;
}

StoreResult<std::int64_t> count_groups(Connection& conn) {
  auto n = conn.query_int("SELECT COUNT(*) FROM groups");
  if (!n) return std::unexpected(std::move(n.error()));
  return *n;
}

StoreResult<void> ensure_group_path(Connection& conn, std::string_view raw) {
  const std::string_view path = text::trim_unicode(raw);
  if (path.empty()) return {};
  if (text::char_count(path) > 500) return std::unexpected(db::StoreError("分组路径过长（最大500字符）"));
  if (path.starts_with('/') || path.ends_with('/') || path.find("//") != std::string_view::npos) {
    return std::unexpected(db::StoreError("分组路径格式无效: " + std::string(path)));
  }

  struct Entry {
    std::string prefix;
    std::optional<std::string> parent;
  };
  std::vector<Entry> entries;
  for (std::size_t pos = 0;;) {
    const auto slash = path.find('/', pos);
    const std::string prefix(path.substr(0, slash));
    entries.push_back({prefix, entries.empty() ? std::nullopt : std::optional<std::string>(entries.back().prefix)});
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }

  std::string placeholders;
  std::vector<db::Value> values;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) placeholders += ",";
    placeholders += fmt::format("?{}", i + 1);
    values.push_back(text_value(entries[i].prefix));
  }
  std::set<std::string> existing;
  {
    auto stmt = conn.prepare(fmt::format("SELECT path FROM groups WHERE path IN ({})", placeholders));
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    if (auto b = stmt->bind(values); !b) return std::unexpected(std::move(b.error()));
    for (;;) {
      auto has = stmt->step();
      if (!has) return std::unexpected(std::move(has.error()));
      if (!*has) break;
      if (auto p = stmt->row().text(0)) existing.insert(std::move(*p));  // an unreadable row is skipped
    }
  }
  for (const auto& e : entries) {
    if (existing.contains(e.prefix)) continue;
    auto r = conn.execute("INSERT OR IGNORE INTO groups (path, parent_path) VALUES (?1, ?2)",
                          {text_value(e.prefix), db::opt_text_value(e.parent)});
    if (!r) return std::unexpected(std::move(r.error()));
  }
  return {};
}

StoreResult<models::Group> upsert_group(Connection& conn, const models::CreateGroupInput& input) {
  const std::string path(text::trim_unicode(input.path));
  if (path.empty()) return std::unexpected(db::StoreError("分组路径不能为空"));
  std::optional<std::string> parent;
  if (input.parent_path) {
    if (auto p = text::trim_unicode(*input.parent_path); !p.empty()) parent = std::string(p);
  }
  if (parent) {
    auto stmt = conn.prepare("SELECT 1 FROM groups WHERE path = ?1");
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    if (auto b = stmt->bind({text_value(*parent)}); !b) return std::unexpected(std::move(b.error()));
    auto has = stmt->step();
    if (!has) return std::unexpected(std::move(has.error()));
    if (!*has) {
      if (auto r = conn.execute("INSERT OR IGNORE INTO groups (path, parent_path) VALUES (?1, NULL)", {text_value(*parent)});
          !r) {
        return std::unexpected(std::move(r.error()));
      }
    }
  }
  if (auto r = conn.execute("INSERT OR IGNORE INTO groups (path, parent_path) VALUES (?1, ?2)",
                            {text_value(path), db::opt_text_value(parent)});
      !r) {
    return std::unexpected(std::move(r.error()));
  }
  if (auto r = conn.execute("UPDATE groups SET parent_path = ?1 WHERE path = ?2", {db::opt_text_value(parent), text_value(path)});
      !r) {
    return std::unexpected(std::move(r.error()));
  }
  return models::Group{path, parent};
}

StoreResult<void> delete_group_row(Connection& conn, std::string_view path) {
  for (std::string_view sql : {"UPDATE groups SET parent_path = NULL WHERE parent_path = ?1",
                               "DELETE FROM group_tags WHERE group_path = ?1", "DELETE FROM groups WHERE path = ?1"}) {
    if (auto r = conn.execute(sql, {text_value(std::string(path))}); !r) return std::unexpected(std::move(r.error()));
  }
  return {};
}

StoreResult<std::vector<models::Group>> list_group_rows(Connection& conn) {
  auto stmt = conn.prepare_cached("SELECT path, parent_path FROM groups ORDER BY path ASC");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  std::vector<models::Group> out;
  for (;;) {
    auto has = stmt->step();
    if (!has) return std::unexpected(std::move(has.error()));
    if (!*has) break;
    const auto row = stmt->row();
    auto p = row.text(0);
    if (!p) return std::unexpected(std::move(p.error()));
    auto parent = row.opt_text(1);
    if (!parent) return std::unexpected(std::move(parent.error()));
    out.push_back({std::move(*p), std::move(*parent)});
  }
  return out;
}

StoreResult<std::vector<models::Group>> db_list_groups() {
  return db::with_connection([](Connection& c) -> StoreResult<std::vector<models::Group>> {
    std::fprintf(stderr, "[marvolt] list_groups: querying groups\n");
    auto r = list_group_rows(c);
    if (r) std::fprintf(stderr, "[marvolt] list_groups: %zu rows\n", r->size());
    return r;
  });
}

StoreResult<models::Group> db_create_group(const models::CreateGroupInput& input) {
  return db::with_connection([&](Connection& c) -> StoreResult<models::Group> {
    std::fprintf(stderr, "%s\n",
                 fmt::format("[marvolt] create_group: path='{}', parent={}", input.path,
                             runtime::debug_optional(input.parent_path))
                     .c_str());
    auto r = upsert_group(c, input);
    if (r) {
      std::fprintf(stderr, "%s\n",
                   fmt::format("[marvolt] create_group: upsert done for '{}'; parent={}", r->path,
                               runtime::debug_optional(r->parent_path))
                       .c_str());
    }
    return r;
  });
}

StoreResult<void> db_delete_group(std::string_view path) {
  return db::with_connection([&](Connection& c) -> StoreResult<void> {
    auto hosts = count_hosts_in_group(c, path);
    if (!hosts) return std::unexpected(std::move(hosts.error()));
    if (*hosts >= 1) {
      return std::unexpected(db::StoreError(fmt::format("该分组下仍有 {} 台主机，请先移动后再删除", *hosts)));
    }
    if (auto r = delete_group_row(c, path); !r) return r;
    auto left = count_groups(c);
    if (!left) return std::unexpected(std::move(left.error()));
    if (*left == 0) {
      if (auto r = c.execute("INSERT INTO groups (path, parent_path) VALUES (?1, NULL)",
                             {text_value(std::string(kDefaultGroupPath))});
          !r) {
        return std::unexpected(std::move(r.error()));
      }
    }
    return {};
  });
}

}  // namespace marvolt::repositories
