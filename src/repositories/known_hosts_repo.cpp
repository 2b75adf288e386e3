#include "repositories/known_hosts_repo.hpp"

#include "db/clock.hpp"
#include "db/connection.hpp"

namespace marvolt::repositories {

using db::Connection;
using db::StoreError;
using db::StoreResult;
using db::text_value;

namespace {

StoreError prefixed(std::string_view prefix, const StoreError& e) { return StoreError(std::string(prefix) + e.text()); }

constexpr std::string_view kTrustStatement = "UPDATE known_hosts SET trust_level = ?1 WHERE id = ?2";

StoreResult<std::int64_t> set_trusted(Connection& c, std::string_view id) {
  auto r = c.execute(kTrustStatement, {text_value("trusted"), text_value(std::string(id))});
  if (!r) return std::unexpected(prefixed("更新信任级别失败: ", StoreError(std::move(r.error()))));
  return *r;
}

}  // namespace

std::string_view trust_level_text(TrustLevel level) {
  switch (level) {
    case TrustLevel::Trusted: return "trusted";
    case TrustLevel::Pending: return "pending";
    case TrustLevel::Revoked: return "revoked";
  }
  return "pending";
}

TrustLevel parse_trust_level(std::string_view text) {
  if (text == "trusted") return TrustLevel::Trusted;
  if (text == "revoked") return TrustLevel::Revoked;
  return TrustLevel::Pending;
}

namespace {

// One row, read by column name in the table's order; the first read that fails ends it.
db::SqlResult<KnownHost> read_known_host(const db::Row& row) {
  KnownHost k;
  auto text = [&](std::string_view name, std::string& out) -> db::SqlResult<void> {
    auto v = row.text(name);
    if (!v) return std::unexpected(std::move(v.error()));
    out = std::move(*v);
    return {};
  };
  if (auto r = text("id", k.id); !r) return std::unexpected(std::move(r.error()));
  if (auto r = text("host", k.host); !r) return std::unexpected(std::move(r.error()));
  auto p = row.integer("port");
  if (!p) return std::unexpected(std::move(p.error()));
  k.port = *p;
  if (auto r = text("key_type", k.key_type); !r) return std::unexpected(std::move(r.error()));
  if (auto r = text("fingerprint", k.fingerprint); !r) return std::unexpected(std::move(r.error()));
  if (auto r = text("public_key", k.public_key); !r) return std::unexpected(std::move(r.error()));
  if (auto r = text("first_seen_at", k.first_seen_at); !r) return std::unexpected(std::move(r.error()));
  if (auto r = text("last_seen_at", k.last_seen_at); !r) return std::unexpected(std::move(r.error()));
  std::string trust;
  if (auto r = text("trust_level", trust); !r) return std::unexpected(std::move(r.error()));
  k.trust_level = parse_trust_level(trust);
  auto comment = row.opt_text("comment");
  if (!comment) return std::unexpected(std::move(comment.error()));
  k.comment = std::move(*comment);
  return k;
}

}  // namespace

StoreResult<std::optional<KnownHost>> find_known_host(Connection& conn, std::string_view host, std::int64_t port,
                                                      std::string_view key_type) {
  auto stmt = conn.prepare_cached("SELECT * FROM known_hosts WHERE host = ?1 AND port = ?2 AND key_type = ?3");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto b = stmt->bind({text_value(std::string(host)), db::int_value(port), text_value(std::string(key_type))}); !b) {
    return std::unexpected(std::move(b.error()));
  }
  auto has = stmt->step();
  if (!has) return std::unexpected(std::move(has.error()));
  if (!*has) return std::optional<KnownHost>();
  auto k = read_known_host(stmt->row());
  if (!k) return std::unexpected(std::move(k.error()));
  return std::optional<KnownHost>(std::move(*k));
}

StoreResult<std::vector<KnownHost>> find_known_hosts_for_endpoint(Connection& conn, std::string_view host,
                                                                  std::int64_t port) {
  auto stmt = conn.prepare_cached(
      "SELECT * FROM known_hosts WHERE host = ?1 AND port = ?2 ORDER BY last_seen_at DESC, key_type");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto b = stmt->bind({text_value(std::string(host)), db::int_value(port)}); !b) {
    return std::unexpected(std::move(b.error()));
  }
  std::vector<KnownHost> out;
  for (;;) {
    auto has = stmt->step();
    if (!has) return std::unexpected(std::move(has.error()));
    if (!*has) return out;
    auto k = read_known_host(stmt->row());
    if (!k) return std::unexpected(std::move(k.error()));
    out.push_back(std::move(*k));
  }
}

StoreResult<std::int64_t> update_known_host_key(Connection& conn, std::string_view id, std::string_view fingerprint,
                                                std::string_view public_key, std::string_view key_type) {
  auto r = conn.execute(
      "UPDATE known_hosts SET fingerprint = ?1, public_key = ?2, key_type = ?3, last_seen_at = ?4 WHERE id = ?5",
      {text_value(std::string(fingerprint)), text_value(std::string(public_key)), text_value(std::string(key_type)),
       text_value(db::local_rfc3339_now()), text_value(std::string(id))});
  if (!r) return std::unexpected(std::move(r.error()));
  return *r;
}

StoreResult<std::int64_t> touch_known_host(Connection& conn, std::string_view id) {
  auto r = conn.execute("UPDATE known_hosts SET last_seen_at = ?1 WHERE id = ?2",
                        {text_value(db::local_rfc3339_now()), text_value(std::string(id))});
  if (!r) return std::unexpected(std::move(r.error()));
  return *r;
}

StoreResult<std::optional<KnownHost>> db_find_known_host(std::string_view host, std::uint16_t port,
                                                         std::string_view key_type) {
  return db::with_connection([&](Connection& c) -> StoreResult<std::optional<KnownHost>> {
    auto r = find_known_host(c, host, port, key_type);
    if (!r) return std::unexpected(prefixed("查询已知主机失败: ", r.error()));
    return r;
  });
}

StoreResult<std::vector<KnownHost>> db_find_known_hosts_for_endpoint(std::string_view host, std::uint16_t port) {
  return db::with_connection([&](Connection& c) -> StoreResult<std::vector<KnownHost>> {
    auto r = find_known_hosts_for_endpoint(c, host, port);
    if (!r) return std::unexpected(prefixed("查询已知主机失败: ", r.error()));
    return r;
  });
}

StoreResult<void> db_insert_known_host(const KnownHost& k) {
  return db::with_connection([&](Connection& c) -> StoreResult<void> {
    auto r = c.execute(
        "INSERT INTO known_hosts (id, host, port, key_type, fingerprint, public_key, first_seen_at, last_seen_at, "
        "trust_level, comment) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
        {text_value(k.id), text_value(k.host), db::int_value(k.port), text_value(k.key_type),
         text_value(k.fingerprint), text_value(k.public_key), text_value(k.first_seen_at),
         text_value(k.last_seen_at), text_value(std::string(trust_level_text(k.trust_level))),
         db::opt_text_value(k.comment)});
    if (!r) return std::unexpected(prefixed("插入已知主机失败: ", StoreError(std::move(r.error()))));
    return {};
  });
}

StoreResult<std::int64_t> db_update_known_host_key(std::string_view id, std::string_view fingerprint,
                                                   std::string_view public_key, std::string_view key_type) {
  return db::with_connection([&](Connection& c) -> StoreResult<std::int64_t> {
    auto r = update_known_host_key(c, id, fingerprint, public_key, key_type);
    if (!r) return std::unexpected(prefixed("更新指纹失败: ", r.error()));
    return set_trusted(c, id);
  });
}

StoreResult<std::int64_t> db_set_known_host_trust(std::string_view id) {
  return db::with_connection([&](Connection& c) { return set_trusted(c, id); });
}

StoreResult<std::int64_t> db_touch_known_host(std::string_view id) {
  return db::with_connection([&](Connection& c) { return touch_known_host(c, id); });
}

}  // namespace marvolt::repositories
