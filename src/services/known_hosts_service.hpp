#pragma once
// The known-hosts store as the host-key check sees it: the verdict on a server key that a
// connection presents, and the recording of a key the user trusted. A server may have one
// row per key algorithm; a key of an algorithm not yet on record for a server that has other
// keys on record is a change of key, never a first meeting.

#include "db/db_error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace marvolt::services {

enum class KnownHostVerdictKind { Trusted, NewHost, Changed, Revoked };

struct KnownHostVerdict {
  KnownHostVerdictKind kind = KnownHostVerdictKind::NewHost;
  // Changed: the fingerprint on record (of the same algorithm, else the most recently seen
  // key of another algorithm).
  std::optional<std::string> old_fingerprint;
  friend bool operator==(const KnownHostVerdict&, const KnownHostVerdict&) = default;
};

// Looks the key up for host and port. Same algorithm and fingerprint: trusted (its last-seen
// time refreshed, a failure of that ignored), revoked, or pending (treated as unknown);
// another fingerprint: changed. No row of that algorithm: changed when the server has rows
// of other algorithms, else new host. A failed lookup is the error.
db::StoreResult<KnownHostVerdict> check_known_host(std::string_view host, std::uint16_t port, std::string_view key_type,
                                                   std::string_view fingerprint);

// Records a key the user confirmed as trusted: a new row (random id, first and last seen now)
// when the server has none of that algorithm; the trust level set again when the same key is
// on record; the new key written over the old one of that algorithm otherwise.
db::StoreResult<void> trust_known_host(std::string_view host, std::uint16_t port, std::string_view key_type,
                                       std::string_view fingerprint, std::string_view public_key);

}  // namespace marvolt::services
