/*
 * Reads, writes and deletes the rows of rdp_credentials by target. The password passes through
 * encrypt_field on its way in and decrypt_field on its way out, so callers handle plain text while
 * the table holds the encrypted-field form. Database and encryption failures both reach the caller
 * as a StoreError.
 */
#include "repositories/rdp_credential_repo.hpp"

#include "db/connection.hpp"
#include "utils/crypto.hpp"

#include <chrono>

namespace marvolt::repositories {

using db::Connection;
using db::StoreResult;

// A target without a row is not an error: it gives an empty optional.
StoreResult<std::optional<RdpCredentialRow>> db_get_rdp_credential(std::string_view target) {
  auto row = db::with_connection([&](Connection& c) -> StoreResult<std::optional<RdpCredentialRow>> {
    auto stmt = c.prepare_cached("SELECT username, password, comment FROM rdp_credentials WHERE target = ?1");
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    if (auto b = stmt->bind({db::text_value(std::string(target))}); !b) return std::unexpected(std::move(b.error()));
    auto has = stmt->step();
    if (!has) return std::unexpected(std::move(has.error()));
    if (!*has) return std::optional<RdpCredentialRow>();
    RdpCredentialRow out{std::string(target), {}, {}, {}};
    auto user = stmt->row().text(0);
    auto password = stmt->row().text(1);
    auto comment = stmt->row().text(2);
    if (!user) return std::unexpected(std::move(user.error()));
    if (!password) return std::unexpected(std::move(password.error()));
    if (!comment) return std::unexpected(std::move(comment.error()));
    out.username = std::move(*user);
    out.password = std::move(*password);
    out.comment = std::move(*comment);
    return std::optional<RdpCredentialRow>(std::move(out));
  });
  // Errors and missing rows leave here, so both dereferences below are valid. Decryption runs only
  // after with_connection has returned. If it fails, the whole read fails and the other columns
  // are not returned either.
  if (!row || !*row) return row;
  auto plain = crypto::decrypt_field((*row)->password);
  if (!plain) return std::unexpected(db::StoreError(std::move(plain.error())));
  (*row)->password = plain->value_or(std::string());
  return row;
}

StoreResult<void> db_put_rdp_credential(const RdpCredentialRow& row) {
  // Milliseconds since the Unix epoch, written on insert and on replacement alike.
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // A closed store is what the caller hears about first, before anything is encrypted.
  return db::with_connection([&](Connection& c) -> StoreResult<void> {
    auto sealed = crypto::encrypt_field(row.password);
    if (!sealed) return std::unexpected(db::StoreError(std::move(sealed.error())));
    // One statement inserts or replaces, so no separate lookup is needed. `excluded` is the row
    // that could not be inserted: each column but the target is taken from it, so an empty comment
    // erases the stored one.
    auto r = c.execute(
        "INSERT INTO rdp_credentials (target, username, password, comment, updated_at) VALUES (?1, ?2, ?3, ?4, ?5) "
        "ON CONFLICT(target) DO UPDATE SET username = excluded.username, password = excluded.password, "
        "comment = excluded.comment, updated_at = excluded.updated_at",
        {db::text_value(row.target), db::text_value(row.username), db::text_value(sealed->value_or(std::string())),
         db::text_value(row.comment), db::int_value(now)});
    if (!r) return std::unexpected(std::move(r.error()));
    return {};
  });
}

StoreResult<bool> db_delete_rdp_credential(std::string_view target) {
  return db::with_connection([&](Connection& c) -> StoreResult<bool> {
    auto r = c.execute("DELETE FROM rdp_credentials WHERE target = ?1", {db::text_value(std::string(target))});
    if (!r) return std::unexpected(std::move(r.error()));
    // The conflict clause above needs target to be unique, so the count is 0 or 1.
    return *r > 0;
  });
}

}  // namespace marvolt::repositories
