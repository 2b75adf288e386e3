#pragma once
// Host keys of SSH servers the user accepted: one row per host, port and key algorithm.

#include "db/db_error.hpp"
#include "db/sqlite.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::repositories {

enum class TrustLevel { Trusted, Pending, Revoked };

std::string_view trust_level_text(TrustLevel level);
// "trusted" and "revoked" exactly; every other text reads as pending.
TrustLevel parse_trust_level(std::string_view text);

struct KnownHost {
  std::string id;
  std::string host;
  std::int64_t port = 22;
  std::string key_type;
  std::string fingerprint;
  std::string public_key;
  std::string first_seen_at;
  std::string last_seen_at;
  TrustLevel trust_level = TrustLevel::Trusted;
  std::optional<std::string> comment;
  friend bool operator==(const KnownHost&, const KnownHost&) = default;
};

db::StoreResult<std::optional<KnownHost>> find_known_host(db::Connection& conn, std::string_view host,
                                                          std::int64_t port, std::string_view key_type);
// Every row of one host and port (one per key algorithm), the most recently seen first.
db::StoreResult<std::vector<KnownHost>> find_known_hosts_for_endpoint(db::Connection& conn, std::string_view host,
                                                                      std::int64_t port);
// Sets fingerprint, public key, key type and last_seen_at (now, local RFC 3339).
db::StoreResult<std::int64_t> update_known_host_key(db::Connection& conn, std::string_view id,
                                                    std::string_view fingerprint, std::string_view public_key,
                                                    std::string_view key_type);
db::StoreResult<std::int64_t> touch_known_host(db::Connection& conn, std::string_view id);

// Store operations.
db::StoreResult<std::optional<KnownHost>> db_find_known_host(std::string_view host, std::uint16_t port,
                                                             std::string_view key_type);
db::StoreResult<std::vector<KnownHost>> db_find_known_hosts_for_endpoint(std::string_view host, std::uint16_t port);
db::StoreResult<void> db_insert_known_host(const KnownHost& row);
// Writes the new key, then sets the trust level to trusted; returns the rows the second changed.
db::StoreResult<std::int64_t> db_update_known_host_key(std::string_view id, std::string_view fingerprint,
                                                       std::string_view public_key, std::string_view key_type);
db::StoreResult<std::int64_t> db_set_known_host_trust(std::string_view id);
db::StoreResult<std::int64_t> db_touch_known_host(std::string_view id);

}  // namespace marvolt::repositories
