#pragma once
// Key exchange of the SSH transport, client side: the method objects (finite-field DH
// groups 1/14/16, curve25519-sha256 under both names, ECDH P-256/384/521, "none"), the
// drivers that turn the server's messages into new keys, the exchange hash and the key
// derivation of RFC 4253 section 7.2. Sans I/O: the drivers append packets to the sending
// PacketBuffer and return state records; the caller keeps the state between packets.
//
// What the key exchange sends goes to a PayloadSink: the connection seals each payload as
// one packet, in order, with the keys in force (compressed once compression runs).
//
// How a connection drives one exchange (the first one or a re-exchange; kex_driver.hpp is
// the session's driver):
//
//   KexStart start = first_kex_start(client_id, server_id, prefs, sink)
//                    (or reexchange_start(...) when re-keying)       -> our KEXINIT sent
//   on the server's KEXINIT (20):
//     KexPending p = client_kex_driver(std::move(start), prefs, sink, payload)
//       (sends our KEXINIT if not sent yet, then the method's init message 30)
//     first exchange with names.strict_kex: the KEXINIT must have been packet 0
//     p.method->exchange_skipped() -> compute_new_keys(p, {}, false) at once ("none")
//   while p.names.ignore_guessed: drop the server's guessed method message, clear the flag
//   on the reply (31):
//     ReplyHostKey hk = read_reply_host_key(p, payload)
//     first exchange: ask the user/known-hosts about hk.key (async, the caller's work);
//                     refuse -> TransportErrc::UnknownKey
//     KexFinished f = verify_exchange_signature(std::move(p), payload, hk, pinned)
//       pinned = empty on the first exchange, else the host_key_blob of the first
//       exchange's KexFinished: a re-exchange must present the same host key
//       (different -> UnknownKey)
//     send NEWKEYS (the single byte 21) under the old keys, then seal everything after it
//     with f.keys.local_to_remote; under strict kex the sending sequence number restarts at
//     0 with that key
//   on NEWKEYS (21): open everything after it with f.keys.remote_to_local; under strict kex
//     the receiving sequence number restarts at 0.
//   Any other message while the reply is awaited -> Inconsistent; while NEWKEYS is -> Kex.
//
// The session id is the first exchange's hash for the whole connection: pass the
// KexFinished's session_id into every later reexchange_start.

#include "ssh_protocol/cipher.hpp"
#include "ssh_protocol/keys.hpp"
#include "ssh_protocol/negotiation.hpp"
#include "ssh_protocol/packet.hpp"
#include "ssh_protocol/secure_buffer.hpp"
#include "ssh_protocol/transport_error.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace vaska {

enum class HashAlg : std::uint8_t { None, Sha1, Sha256, Sha384, Sha512 };
std::size_t hash_length(HashAlg h);

// The transcript of one key exchange.
struct Exchange {
  SecureBuffer client_id;         // without CR LF
  SecureBuffer server_id;         // without CR LF
  SecureBuffer client_kex_init;   // our KEXINIT payload (message number included)
  SecureBuffer server_kex_init;   // the server's KEXINIT payload
  SecureBuffer client_ephemeral;  // our public value as hashed
  SecureBuffer server_ephemeral;  // the server's public value as received
  // Keeps the identification lines, empties the other four (for a re-exchange).
  void clear_exchange_fields();
};
std::string to_string(const Exchange& e);  // debug form (lengths only: it holds secrets' kin)

// The two packet protections a key exchange yields.
struct TransportKeys {
  std::unique_ptr<PacketSealer> local_to_remote;
  std::unique_ptr<PacketOpener> remote_to_local;
};

class KexMethod {
 public:
  virtual ~KexMethod() = default;
  // True only for "none": no exchange messages, keys from an empty hash.
  virtual bool exchange_skipped() const = 0;
  virtual HashAlg hash() const = 0;
  // Makes the ephemeral secret, replaces client_ephemeral with our public value and
  // appends the init message (30, public value as a string) to out.
  virtual std::expected<void, TransportError> start_exchange(SecureBuffer& client_ephemeral, SecureBuffer& out) = 0;
  // Computes and keeps K from the server's public value.
  virtual std::expected<void, TransportError> derive_shared_secret(std::span<const std::uint8_t> server_ephemeral) = 0;
  // H over the transcript; `host_key_blob` is already an SSH string.
  virtual std::expected<SecureBuffer, TransportError> hash_exchange(std::span<const std::uint8_t> host_key_blob,
                                                                    const Exchange& exchange, SecureBuffer& scratch) = 0;
  // Known-answer tests only: the next start_exchange uses this secret (DH exponent x, or the
  // curve scalar, big-endian for NIST curves, the raw 32 bytes for X25519) instead of a
  // random one. False when the method takes none.
  virtual bool set_fixed_secret(std::span<const std::uint8_t>) { return false; }
  // The shared secret as the key derivation takes it (empty optional when absent).
  virtual std::optional<std::span<const std::uint8_t>> shared_secret() const = 0;
  std::expected<TransportKeys, TransportError> derive_session_keys(std::span<const std::uint8_t> session_id,
                                                                   std::span<const std::uint8_t> exchange_hash,
                                                                   const Names& names, bool is_server) const;
};

using KexFactory = std::unique_ptr<KexMethod> (*)();
// The factory for this method name, or null (markers and unknown names have none).
KexFactory find_kex(std::string_view name);
std::vector<std::string_view> kex_algorithm_names();

std::unique_ptr<KexMethod> new_dh_group1_sha1_kex();
std::unique_ptr<KexMethod> new_dh_group14_sha1_kex();
std::unique_ptr<KexMethod> new_dh_group14_sha256_kex();
std::unique_ptr<KexMethod> new_dh_group16_sha512_kex();
std::unique_ptr<KexMethod> new_curve25519_kex();
std::unique_ptr<KexMethod> new_nistp256_kex();
std::unique_ptr<KexMethod> new_nistp384_kex();
std::unique_ptr<KexMethod> new_nistp521_kex();
std::unique_ptr<KexMethod> new_none_kex();

// Key derivation (RFC 4253 7.2). `shared_secret` is K's magnitude (hashed as an mpint), or
// nothing. A client uses C/A/E to send and D/B/F to receive; a server the reverse.
void expand_key(HashAlg hash, std::optional<std::span<const std::uint8_t>> shared_secret,
                std::span<const std::uint8_t> exchange_hash, std::span<const std::uint8_t> session_id, char letter,
                SecureBuffer& out, std::size_t length);
std::expected<TransportKeys, TransportError> derive_transport_keys(
    HashAlg hash, std::optional<std::span<const std::uint8_t>> shared_secret, std::span<const std::uint8_t> session_id,
    std::span<const std::uint8_t> exchange_hash, const Names& names, bool is_server);

// Exchange states.
struct KexStart {
  std::optional<SecureBuffer> session_id;  // absent on the first exchange
  std::optional<Names> names;              // present when the server's KEXINIT came first
  Exchange exchange;
  bool sent = false;                       // our KEXINIT is in the write buffer
};
struct KexPending {
  Exchange exchange;
  Names names;
  std::unique_ptr<KexMethod> method;
  std::optional<SecureBuffer> session_id;
};
struct KexFinished {
  Exchange exchange;
  Names names;
  std::unique_ptr<KexMethod> method;
  SecureBuffer session_id;
  TransportKeys keys;
  SecureBuffer host_key_blob;  // the verified host key's blob (empty for "none")
  bool sent = false;
};

// Where the exchange's own messages go; each payload is one packet.
class PayloadSink {
 public:
  virtual ~PayloadSink() = default;
  virtual void send_payload(std::span<const std::uint8_t> payload) = 0;
};

// The first exchange: transcript with both identification lines, our KEXINIT written and
// sent, sent set.
KexStart first_kex_start(std::string_view client_id, std::string_view server_id, const PreferredAlgorithms& prefs,
                         PayloadSink& sink);
// A re-exchange from the previous transcript. With `send_kexinit` our KEXINIT is written
// and sent now (we start it); otherwise the server's KEXINIT started it.
KexStart reexchange_start(const Exchange& previous, std::span<const std::uint8_t> session_id,
                          const PreferredAlgorithms& prefs, bool send_kexinit, PayloadSink& sink);

// The server's KEXINIT: negotiate, send our KEXINIT if not yet sent, start the method and
// send its init message.
std::expected<KexPending, TransportError> client_kex_driver(KexStart start, const PreferredAlgorithms& prefs,
                                                            PayloadSink& sink, std::span<const std::uint8_t> payload);

// Bounds of the server's reply: host-key blob, ephemeral value and signature blob.
inline constexpr std::size_t kMaxHostKeyBlob = 16'384;
inline constexpr std::size_t kMaxEphemeral = 16'384;
inline constexpr std::size_t kMaxSignatureBlob = 16'384;

// The server's host key from its reply (31), parsed with the RSA hash of the negotiated
// host-key algorithm.
struct ReplyHostKey {
  PublicKey key;
  std::size_t next_offset = 0;  // where the server's public value starts in the payload
};
std::expected<ReplyHostKey, TransportError> read_reply_host_key(const KexPending& pending,
                                                                std::span<const std::uint8_t> payload);

// Shared secret, exchange hash, host-key signature, new keys. A non-empty
// `pinned_host_key_blob` must equal the reply's host key blob (re-exchange).
std::expected<KexFinished, TransportError> verify_exchange_signature(KexPending pending,
                                                                     std::span<const std::uint8_t> payload,
                                                                     const ReplyHostKey& host_key,
                                                                     std::span<const std::uint8_t> pinned_host_key_blob = {});

// The session id (kept, or a copy of H on the first exchange) and the new keys.
std::expected<KexFinished, TransportError> compute_new_keys(KexPending pending,
                                                            std::span<const std::uint8_t> exchange_hash,
                                                            bool is_server);

// Builds the exchange-hash input of every method (strings, host key blob, mpint K).
void build_exchange_hash_input(SecureBuffer& scratch, std::span<const std::uint8_t> host_key_blob,
                               const Exchange& exchange, std::optional<std::span<const std::uint8_t>> shared_secret);
SecureBuffer digest(HashAlg hash, std::span<const std::uint8_t> data);

}  // namespace vaska
