#pragma once
// Host keys: the check of a server's key against the known hosts, the decisions that wait for
// the user (new, changed and revoked keys), and the recording of a key the user trusts.
//
// A server key is known by its algorithm name as its blob names it ("ssh-rsa" for every RSA
// signature algorithm), its fingerprint "SHA256:" + unpadded base64 of the blob (what
// `ssh-keygen -lf` prints) and its public-key text "<type> <base64 blob>".

#include "models/enums.hpp"
#include "ssh_protocol/keys.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace marvolt::session::ssh {

struct HostKeyIdentity {
  std::string key_type;
  std::string fingerprint;
  std::string public_key;
  friend bool operator==(const HostKeyIdentity&, const HostKeyIdentity&) = default;
};

HostKeyIdentity host_key_identity(const vaska::PublicKey& key);

namespace verdict {
struct Trusted {
  std::string fingerprint, key_type;
  friend bool operator==(const Trusted&, const Trusted&) = default;
};
struct NewHost {
  std::string fingerprint, key_type, public_key;
  friend bool operator==(const NewHost&, const NewHost&) = default;
};
struct Changed {
  std::string fingerprint, key_type, old_fingerprint, public_key;
  friend bool operator==(const Changed&, const Changed&) = default;
};
struct Revoked {
  std::string fingerprint, key_type;
  friend bool operator==(const Revoked&, const Revoked&) = default;
};
}  // namespace verdict
using HostKeyVerdict = std::variant<verdict::Trusted, verdict::NewHost, verdict::Changed, verdict::Revoked>;

// The verdict of the known-hosts store on the key a server presents on host:port; the error
// is the store's text when it cannot be read. A trusted key's last-seen time is refreshed.
std::expected<HostKeyVerdict, std::string> verify_server_key(std::string_view host, std::uint16_t port,
                                                             const vaska::PublicKey& key);

// Records a key as trusted for host:port (a new row for a new algorithm, the key of a known
// algorithm replaced); the error is the store's text.
std::expected<void, std::string> trust_host_key(std::string_view host, std::uint16_t port, std::string_view key_type,
                                                std::string_view fingerprint, std::string_view public_key);

// What a connection's handler needs to put a key to the user: the identifier the decision is
// filed under (the session's, or "<session>_jump_<hop>" for a jump host) and the server.
// Events reach the page through the runtime, so no application handle is carried.
struct HostKeyDecisionContext {
  std::string session_id;
  std::string host;
  std::uint16_t port = 0;
};

// A decision for the user: a new host or a changed key (with its public key, stored when the
// user trusts it), or a revoked key (shown, never stored).
struct HostKeyRequest {
  models::HostKeyStatus status = models::HostKeyStatus::NewHost;
  std::string fingerprint;
  std::string key_type;
  std::optional<std::string> old_fingerprint;  // changed only
  std::string public_key;                      // new host and changed
};
HostKeyRequest host_key_request(const verdict::NewHost& v);
HostKeyRequest host_key_request(const verdict::Changed& v);
HostKeyRequest host_key_request(const verdict::Revoked& v);

struct PendingHostKeyRequest {
  std::string session_id;
  std::string host;
  std::uint16_t port = 0;
  HostKeyRequest request;
};

// At most this many decisions wait at once; a further one pushes the oldest out.
inline constexpr std::size_t kMaxPendingHostKeyRequests = 64;

// Files the request under the context's identifier (replacing an earlier one of that
// identifier), sends "ssh-hostkey-verify" {session_id, host, port, key_type, fingerprint,
// status, old_fingerprint} to the page and answers false: the connection refuses the key,
// and the user's confirmation stores it for the next attempt.
bool request_host_key_decision(const HostKeyDecisionContext& context, HostKeyRequest request);

// The user trusts the key of the pending request: stores it and lets the request go. Errors:
// "未找到待确认的 Host Key 请求: <id>", "Host Key 已被吊销，不能信任: <id>" (the request stays
// until it is rejected), or the store's text (the request stays, the user may try again).
std::expected<void, std::string> confirm_host_key(const std::string& session_id);
// The user refuses: the request goes, with a log line. Error: "未找到待确认的 Host Key 请求: <id>".
std::expected<void, std::string> reject_host_key(const std::string& session_id);

std::optional<PendingHostKeyRequest> pending_host_key_request(std::string_view session_id);
// The session's clean-up: the requests of the session and of its jump hosts go.
void remove_pending_host_key_requests(std::string_view session_id);

}  // namespace marvolt::session::ssh
