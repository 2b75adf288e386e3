/*
 * Turns the key a server presents into a verdict of the known-hosts store and keeps the decisions
 * that wait for the user in one process-wide list behind a mutex. A verdict other than trusted
 * becomes a request, which is filed and announced while the connection refuses the key. The user's
 * answer arrives later under the same identifier: confirming writes the key to the store and then
 * drops the request, rejecting only drops it. The mutex covers work on the list and is not held
 * during a store call or an event.
 */
#include "session/ssh/hostkey.hpp"

#include "models/events.hpp"
#include "runtime/events.hpp"
#include "runtime/logging.hpp"
#include "services/known_hosts_service.hpp"
#include "session/ssh/auth_prompts.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <mutex>

namespace marvolt::session::ssh {
namespace {

constexpr std::string_view kLogTarget = "marvolt_lib::session::ssh::hostkey";

std::string base64(std::span<const std::uint8_t> bytes) {
  // Base64 takes 4 characters for every 3 bytes begun: 51 bytes need 68, 52 need 72.
  // EVP_EncodeBlock also writes a NUL after the text, which falls on the string's own terminator,
  // so no extra byte is reserved.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  // The return value is the length without the NUL. A negative one is clamped to 0, as the cast
  // would otherwise turn it into a huge size.
  out.resize(static_cast<std::size_t>(std::max(n, 0)));
  return out;
}

// The decisions waiting for the user, oldest first.
struct PendingStore {
  std::mutex mutex;
  std::vector<PendingHostKeyRequest> requests;
};

// Allocated on first use and never deleted, so no destructor at exit takes the mutex from a thread
// that is still running.
PendingStore& pending() {
  static auto* s = new PendingStore();  // used until the process ends, by any thread
  return *s;
}

std::string not_found(std::string_view id) { return "未找到待确认的 Host Key 请求: " + std::string(id); }

}  // namespace

HostKeyIdentity host_key_identity(const vaska::PublicKey& key) {
  const auto blob = vaska::public_key_blob(key);
  const std::string type(key.key_type_name());
  return HostKeyIdentity{type, key.fingerprint_sha256(), type + " " + base64(blob.span())};
}

std::expected<HostKeyVerdict, std::string> verify_server_key(std::string_view host, std::uint16_t port,
                                                             const vaska::PublicKey& key) {
  auto id = host_key_identity(key);
  auto v = services::check_known_host(host, port, id.key_type, id.fingerprint);
  if (!v) return std::unexpected(v.error().text());
  using K = services::KnownHostVerdictKind;
  switch (v->kind) {
    case K::Trusted: return verdict::Trusted{std::move(id.fingerprint), std::move(id.key_type)};
    case K::NewHost:
      return verdict::NewHost{std::move(id.fingerprint), std::move(id.key_type), std::move(id.public_key)};
    case K::Changed:
      // A store that gives no earlier fingerprint yields an empty text here, so the request built
      // from it carries "" and not null.
      return verdict::Changed{std::move(id.fingerprint), std::move(id.key_type), v->old_fingerprint.value_or(""),
                              std::move(id.public_key)};
    case K::Revoked: return verdict::Revoked{std::move(id.fingerprint), std::move(id.key_type)};
  }
  // Reached only by a kind that no case names; it ends as an error and not as a trusted key.
  return std::unexpected(std::string("unknown verdict"));
}

std::expected<void, std::string> trust_host_key(std::string_view host, std::uint16_t port, std::string_view key_type,
                                                std::string_view fingerprint, std::string_view public_key) {
  auto r = services::trust_known_host(host, port, key_type, fingerprint, public_key);
  if (!r) return std::unexpected(r.error().text());
  return {};
}

HostKeyRequest host_key_request(const verdict::NewHost& v) {
  return {models::HostKeyStatus::NewHost, v.fingerprint, v.key_type, std::nullopt, v.public_key};
}
HostKeyRequest host_key_request(const verdict::Changed& v) {
  return {models::HostKeyStatus::Changed, v.fingerprint, v.key_type, v.old_fingerprint, v.public_key};
}
// The public key stays empty because confirm_host_key turns a revoked request away before it reads
// that field.
HostKeyRequest host_key_request(const verdict::Revoked& v) {
  return {models::HostKeyStatus::Revoked, v.fingerprint, v.key_type, std::nullopt, {}};
}

bool request_host_key_decision(const HostKeyDecisionContext& context, HostKeyRequest request) {
  if (request.status != models::HostKeyStatus::Changed) request.old_fingerprint.reset();
  // Copied out of the request before the request is moved into the list further down.
  models::HostKeyVerifyPayload payload{context.session_id, context.host,       context.port,
                                       request.key_type,   request.fingerprint, request.status,
                                       request.old_fingerprint};
  {
    auto& s = pending();
    std::lock_guard lock(s.mutex);
    // Runs before the count, so a replacement in a full list pushes nobody out: of 64 requests the
    // same identifier's goes, 63 are left and the new one fits.
    std::erase_if(s.requests, [&](const PendingHostKeyRequest& p) { return p.session_id == context.session_id; });
    if (s.requests.size() >= kMaxPendingHostKeyRequests) {
      logging::get(kLogTarget)->warn("[ssh] Too many pending host key requests; dropping the oldest: {}",
                                     s.requests.front().session_id);
      // Requests are appended at the back, so the front one is the oldest.
      s.requests.erase(s.requests.begin());
    }
    s.requests.push_back({context.session_id, context.host, context.port, std::move(request)});
  }
  // Filed before the page hears of it, so an answer that comes at once finds it.
  runtime::emit("ssh-hostkey-verify", models::write_value(payload));
  return false;
}

std::expected<void, std::string> confirm_host_key(const std::string& session_id) {
  // Works on a copy, so the store is written without the lock and other connections can file
  // requests meanwhile.
  auto found = pending_host_key_request(session_id);
  if (!found) return std::unexpected(not_found(session_id));
  const auto& r = found->request;
  if (r.status == models::HostKeyStatus::Revoked)
    return std::unexpected("Host Key 已被吊销，不能信任: " + session_id);
  if (auto t = trust_host_key(found->host, found->port, r.key_type, r.fingerprint, r.public_key); !t) {
    logging::get(kLogTarget)->error("[ssh] Failed to store trusted host key for {}:{}: {}", found->host, found->port,
                                    t.error());
    return t;
  }
  logging::get(kLogTarget)->info("[ssh] Host key trusted by user: {}:{} ({}: {})", found->host, found->port,
                                 r.key_type, r.fingerprint);
  auto& s = pending();
  std::lock_guard lock(s.mutex);
  // Only this request: a newer one filed meanwhile is another decision.
  std::erase_if(s.requests, [&](const PendingHostKeyRequest& p) {
    // The identifier alone is not enough: a second connection attempt may have replaced the
    // request during the store call, and its different key still needs an answer.
    return p.session_id == session_id && p.request.fingerprint == r.fingerprint && p.host == found->host &&
           p.port == found->port;
  });
  return {};
}

std::expected<void, std::string> reject_host_key(const std::string& session_id) {
  std::optional<PendingHostKeyRequest> gone;
  {
    auto& s = pending();
    std::lock_guard lock(s.mutex);
    auto it = std::find_if(s.requests.begin(), s.requests.end(),
                           [&](const PendingHostKeyRequest& p) { return p.session_id == session_id; });
    if (it == s.requests.end()) return std::unexpected(not_found(session_id));
    // Moved out before the erase, which invalidates the iterator, so that the log line can be
    // written after the lock is released.
    gone = std::move(*it);
    s.requests.erase(it);
  }
  logging::get(kLogTarget)->info("[ssh] Host key rejected: {}:{} ({})", gone->host, gone->port,
                                 gone->request.fingerprint);
  return {};
}

// Returns a copy, since a pointer into the vector could dangle as soon as the lock is gone.
std::optional<PendingHostKeyRequest> pending_host_key_request(std::string_view session_id) {
  auto& s = pending();
  std::lock_guard lock(s.mutex);
  for (const auto& p : s.requests)
    if (p.session_id == session_id) return p;
  return std::nullopt;
}

void remove_pending_host_key_requests(std::string_view session_id) {
  auto& s = pending();
  std::lock_guard lock(s.mutex);
  // Compares the base of each stored identifier: "s1" removes "s1" and "s1_jump_j1" but leaves
  // "s10".
  std::erase_if(s.requests,
                [&](const PendingHostKeyRequest& p) { return base_session_id(p.session_id) == session_id; });
}

}  // namespace marvolt::session::ssh
