#include "services/known_hosts_service.hpp"

#include "db/clock.hpp"
#include "db/connection.hpp"
#include "repositories/known_hosts_repo.hpp"
#include "runtime/text.hpp"

namespace marvolt::services {

using repositories::KnownHost;
using repositories::TrustLevel;

db::StoreResult<KnownHostVerdict> check_known_host(std::string_view host, std::uint16_t port, std::string_view key_type,
                                                   std::string_view fingerprint) {
  // One hold of the store for the lookups and the refresh, so that a confirmation running
  // at the same moment is seen whole or not at all.
  return db::with_connection([&](db::Connection& c) -> db::StoreResult<KnownHostVerdict> {
    auto failed = [](const db::StoreError& e) { return db::StoreError("查询已知主机失败: " + e.text()); };
    auto same_type = repositories::find_known_host(c, host, port, key_type);
    if (!same_type) return std::unexpected(failed(same_type.error()));
    if (*same_type) {
      const KnownHost& k = **same_type;
      if (k.fingerprint != fingerprint) return KnownHostVerdict{KnownHostVerdictKind::Changed, k.fingerprint};
      switch (k.trust_level) {
        case TrustLevel::Revoked: return KnownHostVerdict{KnownHostVerdictKind::Revoked, std::nullopt};
        case TrustLevel::Pending: return KnownHostVerdict{KnownHostVerdictKind::NewHost, std::nullopt};
        case TrustLevel::Trusted: break;
      }
      (void)repositories::touch_known_host(c, k.id);  // only the last-seen time: not worth a refusal
      return KnownHostVerdict{KnownHostVerdictKind::Trusted, std::nullopt};
    }
    // The server now shows a key of another algorithm than the ones the user accepted (a
    // client limited to other host-key algorithms, or a server whose keys were replaced):
    // the user decides with the fingerprint on record in view.
    auto others = repositories::find_known_hosts_for_endpoint(c, host, port);
    if (!others) return std::unexpected(failed(others.error()));
    if (!others->empty()) return KnownHostVerdict{KnownHostVerdictKind::Changed, others->front().fingerprint};
    return KnownHostVerdict{KnownHostVerdictKind::NewHost, std::nullopt};
  });
}

db::StoreResult<void> trust_known_host(std::string_view host, std::uint16_t port, std::string_view key_type,
                                       std::string_view fingerprint, std::string_view public_key) {
  const std::string now = db::local_rfc3339_now();
  auto found = repositories::db_find_known_host(host, port, key_type);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) {
    KnownHost row{text::new_uuid_v4(), std::string(host), port, std::string(key_type),
                  std::string(fingerprint), std::string(public_key), now, now, TrustLevel::Trusted, std::nullopt};
    return repositories::db_insert_known_host(row);
  }
  auto r = (*found)->fingerprint == fingerprint
               ? repositories::db_set_known_host_trust((*found)->id)
               : repositories::db_update_known_host_key((*found)->id, fingerprint, public_key, key_type);
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

}  // namespace marvolt::services
