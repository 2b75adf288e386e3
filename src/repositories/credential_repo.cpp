#include "repositories/credential_repo.hpp"

#include "db/clock.hpp"
#include "db/connection.hpp"
#include "runtime/text.hpp"
#include "runtime/logging.hpp"
#include "utils/crypto.hpp"

#include <fmt/format.h>

namespace marvolt::repositories {

using db::Connection;
using db::StoreError;
using db::StoreResult;
using db::text_value;

namespace {

constexpr std::string_view kColumns =
    "SELECT id, name, username, credential_type, private_key, passphrase, certificate, password, description, "
    "sync_enabled, created_at, updated_at FROM credentials ";

auto log() { return logging::get("marvolt_lib::repositories::credential_repo"); }

std::optional<std::string> decrypt_or_absent(const std::optional<std::string>& stored, std::string_view warning) {
  auto plain = crypto::decrypt_field(stored);
  if (plain) return std::move(*plain);
  log()->warn(fmt::runtime(warning), plain.error());
  return std::nullopt;
}

StoreResult<std::vector<models::Credential>> list_where(Connection& conn, std::string_view tail) {
  auto stmt = conn.prepare_cached(std::string(kColumns) + std::string(tail));
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  std::vector<models::Credential> out;
  for (;;) {
    auto has = stmt->step();
    if (!has) return std::unexpected(std::move(has.error()));
    if (!*has) break;
    auto c = map_credential_row(stmt->row());
    if (!c) return std::unexpected(std::move(c.error()));
    out.push_back(std::move(*c));
  }
  return out;
}

// The four secrets in the order they are encrypted, with their failure prefixes.
struct SecretSlot {
  const char* column;
  const char* prefix;
};
constexpr SecretSlot kSecretSlots[] = {
    {"private_key", "加密私钥失败: "},
    {"passphrase", "加密口令失败: "},
    {"certificate", "加密证书失败: "},
    {"password", "加密密码失败: "},
};

StoreResult<db::Value> sealed_value(const std::optional<std::string>& plain, const char* prefix) {
  auto sealed = crypto::encrypt_field(plain);
  if (!sealed) return std::unexpected(StoreError(prefix + sealed.error()));
  return db::opt_text_value(*sealed);
}

std::string_view type_text(models::CredentialType t) {
  return t == models::CredentialType::Password ? "PASSWORD" : "KEY";
}

}  // namespace

StoreResult<models::Credential> map_credential_row(const db::Row& row) {
  models::Credential c;
  auto type = row.text("credential_type");
  if (!type) return std::unexpected(std::move(type.error()));
  std::optional<std::string> secrets[4];
  for (int i = 0; i < 4; ++i) {
    auto v = row.opt_text(kSecretSlots[i].column);
    if (!v) return std::unexpected(std::move(v.error()));
    secrets[i] = std::move(*v);
  }
  c.private_key = decrypt_or_absent(secrets[0], "[credential_repo] 私钥解密失败: {}，回退为 None");
  c.passphrase = decrypt_or_absent(secrets[1], "[credential_repo] passphrase 解密失败: {}，回退为 None 而非密文");
  c.certificate = decrypt_or_absent(secrets[2], "[credential_repo] 证书解密失败: {}，回退为 None");
  c.password = decrypt_or_absent(secrets[3], "[credential_repo] 密码解密失败: {}，回退为 None");
  c.credential_type = *type == "PASSWORD" ? models::CredentialType::Password : models::CredentialType::Key;
  auto id = row.text("id");
  if (!id) return std::unexpected(std::move(id.error()));
  auto name = row.text("name");
  if (!name) return std::unexpected(std::move(name.error()));
  auto username = row.opt_text("username");
  if (!username) return std::unexpected(std::move(username.error()));
  auto description = row.opt_text("description");
  if (!description) return std::unexpected(std::move(description.error()));
  auto sync = row.int32("sync_enabled");
  c.sync_enabled = sync && *sync != 0;
  auto created = row.integer("created_at");
  if (!created) return std::unexpected(std::move(created.error()));
  auto updated = row.integer("updated_at");
  if (!updated) return std::unexpected(std::move(updated.error()));
  c.id = std::move(*id);
  c.name = std::move(*name);
  c.username = std::move(*username);
  c.description = std::move(*description);
  c.created_at = *created;
  c.updated_at = *updated;
  return c;
}

StoreResult<std::optional<models::Credential>> get_credential_row(Connection& conn, std::string_view id) {
  auto stmt = conn.prepare_cached(std::string(kColumns) + "WHERE id = ?1");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto b = stmt->bind({text_value(std::string(id))}); !b) return std::unexpected(std::move(b.error()));
  auto has = stmt->step();
  if (!has) return std::unexpected(std::move(has.error()));
  if (!*has) return std::optional<models::Credential>();
  auto c = map_credential_row(stmt->row());
  if (!c) return std::unexpected(std::move(c.error()));
  return std::optional<models::Credential>(std::move(*c));
}

StoreResult<std::vector<models::Credential>> list_credential_rows(Connection& conn) {
  return list_where(conn, "ORDER BY created_at DESC, rowid DESC");
}

StoreResult<std::vector<models::Credential>> list_syncable_credential_rows(Connection& conn) {
  return list_where(conn, "WHERE sync_enabled = 1 ORDER BY updated_at DESC");
}

StoreResult<models::Credential> insert_credential_row(Connection& conn, const models::CreateCredentialInput& in) {
  std::string id;
  if (in.id) id = std::string(text::trim_unicode(*in.id));
  if (id.empty()) id = text::new_uuid_v4();
  const std::int64_t now = db::now_millis();

  const std::optional<std::string>* plain[4] = {&in.private_key, &in.passphrase, &in.certificate, &in.password};
  db::Value sealed[4];
  for (int i = 0; i < 4; ++i) {
    auto v = sealed_value(*plain[i], kSecretSlots[i].prefix);
    if (!v) return std::unexpected(std::move(v.error()));
    sealed[i] = std::move(*v);
  }
  auto r = conn.execute(
      "INSERT INTO credentials (id, name, username, credential_type, private_key, passphrase, certificate, password, "
      "description, sync_enabled, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
      {text_value(id), text_value(in.name), db::opt_text_value(in.username),
       text_value(std::string(type_text(in.credential_type))), sealed[0], sealed[1], sealed[2], sealed[3],
       db::opt_text_value(in.description), db::bool_value(in.sync_enabled), db::int_value(now), db::int_value(now)});
  if (!r) return std::unexpected(std::move(r.error()));
  auto back = get_credential_row(conn, id);
  if (!back) return std::unexpected(std::move(back.error()));
  if (!*back) return std::unexpected(StoreError("插入后查询凭证失败"));
  return std::move(**back);
}

StoreResult<models::Credential> update_credential_row(Connection& conn, std::string_view id,
                                                      const models::UpdateCredentialInput& u) {
  std::vector<std::string> clauses;
  std::vector<db::Value> values;
  auto add = [&](std::string_view column, db::Value v) {
    clauses.push_back(std::string(column) + " = ?");
    values.push_back(std::move(v));
  };
  auto patch_text = [](const models::Patch<std::string>& p) -> db::Value {
    return p.is_set() ? db::text_value(p.value()) : db::null_value();
  };

  if (u.name) add("name", text_value(*u.name));
  if (!u.username.is_absent()) add("username", patch_text(u.username));
  if (u.credential_type) add("credential_type", text_value(std::string(type_text(*u.credential_type))));
  const models::Patch<std::string>* secrets[4] = {&u.private_key, &u.passphrase, &u.certificate, &u.password};
  for (int i = 0; i < 4; ++i) {
    if (secrets[i]->is_absent()) continue;
    auto v = sealed_value(secrets[i]->given(), kSecretSlots[i].prefix);  // cleared or empty gives NULL
    if (!v) return std::unexpected(std::move(v.error()));
    add(kSecretSlots[i].column, std::move(*v));
  }
  if (!u.description.is_absent()) add("description", patch_text(u.description));
  if (u.sync_enabled) add("sync_enabled", db::bool_value(*u.sync_enabled));

  if (!clauses.empty()) {
    add("updated_at", db::int_value(db::now_millis()));
    std::string joined;
    for (std::size_t i = 0; i < clauses.size(); ++i) {
      if (i) joined += ", ";
      joined += clauses[i];
    }
    values.push_back(text_value(std::string(id)));
    auto stmt = conn.prepare_cached(fmt::format("UPDATE credentials SET {} WHERE id = ?", joined));
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    if (auto b = stmt->bind(values); !b) return std::unexpected(std::move(b.error()));
    if (auto r = stmt->run(); !r) return std::unexpected(std::move(r.error()));
  }
  auto back = get_credential_row(conn, id);
  if (!back) return std::unexpected(std::move(back.error()));
  if (!*back) return std::unexpected(StoreError("未找到凭证"));
  return std::move(**back);
}

StoreResult<std::vector<models::Credential>> db_list_credentials() { return db::with_connection(list_credential_rows); }

StoreResult<std::vector<models::Credential>> db_list_syncable_credentials() {
  return db::with_connection(list_syncable_credential_rows);
}

StoreResult<std::optional<models::Credential>> db_get_credential(std::string_view id) {
  return db::with_connection([&](Connection& c) { return get_credential_row(c, id); });
}

StoreResult<models::Credential> db_create_credential(const models::CreateCredentialInput& input) {
  return db::with_connection([&](Connection& c) { return insert_credential_row(c, input); });
}

StoreResult<models::Credential> db_update_credential(std::string_view id, const models::UpdateCredentialInput& updates) {
  return db::with_connection([&](Connection& c) { return update_credential_row(c, id, updates); });
}

StoreResult<void> db_delete_credential(std::string_view id) {
  return db::with_connection([&](Connection& c) -> StoreResult<void> {
    auto r = c.execute("DELETE FROM credentials WHERE id = ?1", {text_value(std::string(id))});
    if (!r) return std::unexpected(std::move(r.error()));
    return {};
  });
}

}  // namespace marvolt::repositories
