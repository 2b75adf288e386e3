/*
 * Runs the client side of a key exchange, from our KEXINIT to a pair of packet ciphers. A state
 * record moves by value from start to pending to finished, so each step consumes the one before
 * it. The method object picked from the name table holds the shared secret, while the code around
 * it parses the reply, checks the host key's signature and only then derives keys. Working buffers
 * for secrets are kept per thread and emptied after use, so a function must not hold on to their
 * contents across another derivation.
 */
#include "ssh_protocol/kex.hpp"

#include "ssh_protocol/log.hpp"
#include "ssh_protocol/wire.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <stdexcept>
#include <unordered_map>

namespace vaska {
namespace {

// The cache is thread-local, so threads look up the logger without sharing a cache entry.
spdlog::logger& kex_log() {
  static thread_local log::Cache cache;
  return log::cached(cache, "vaska::client::kex");
}

const EVP_MD* md_of(HashAlg h) {
  switch (h) {
    case HashAlg::Sha1: return EVP_sha1();
    case HashAlg::Sha256: return EVP_sha256();
    case HashAlg::Sha384: return EVP_sha384();
    case HashAlg::Sha512: return EVP_sha512();
    case HashAlg::None: return nullptr;
  }
  // Reached only by a value outside the enumerators; callers see it as they see None.
  return nullptr;
}

// The method "none": no messages, keys from an empty hash and no shared secret.
class NoneKex final : public KexMethod {
 public:
  bool exchange_skipped() const override { return true; }
  // Needed even though nothing is exchanged: the key derivation still hashes its letters with this
  // algorithm.
  HashAlg hash() const override { return HashAlg::Sha256; }
  std::expected<void, TransportError> start_exchange(SecureBuffer&, SecureBuffer&) override { return {}; }
  std::expected<void, TransportError> derive_shared_secret(std::span<const std::uint8_t>) override { return {}; }
  std::expected<SecureBuffer, TransportError> hash_exchange(std::span<const std::uint8_t>, const Exchange&,
                                                            SecureBuffer&) override {
    return SecureBuffer();
  }
  // An absent secret makes expand_key leave K out altogether. An empty span would instead be
  // hashed as an mpint, which adds its four length bytes and gives different keys.
  std::optional<std::span<const std::uint8_t>> shared_secret() const override { return std::nullopt; }
};

struct KexTable {
  // The keys are views of string literals, which live as long as the program, so the map owns no
  // text.
  std::unordered_map<std::string_view, KexFactory> rows;
  KexTable() {
    rows = {{"curve25519-sha256", &new_curve25519_kex},
            {"curve25519-sha256@libssh.org", &new_curve25519_kex},
            {"diffie-hellman-group16-sha512", &new_dh_group16_sha512_kex},
            {"diffie-hellman-group14-sha256", &new_dh_group14_sha256_kex},
            {"diffie-hellman-group14-sha1", &new_dh_group14_sha1_kex},
            {"diffie-hellman-group1-sha1", &new_dh_group1_sha1_kex},
            {"ecdh-sha2-nistp256", &new_nistp256_kex},
            {"ecdh-sha2-nistp384", &new_nistp384_kex},
            {"ecdh-sha2-nistp521", &new_nistp521_kex},
            {"none", &new_none_kex}};
    // A name listed twice collapses into one map entry and leaves fewer than ten rows. Adding or
    // removing a method means changing this number too.
    if (rows.size() != 10) std::abort();
  }
};

const KexTable& kex_table() {
  // Built on the first call and constant afterwards, so concurrent lookups need no lock.
  static const KexTable t;
  return t;
}

// Appends the digest to out rather than replacing it; expand_key relies on this to grow a key
// block by block.
void hash_into(const EVP_MD* md, std::span<const std::uint8_t> data, SecureBuffer& out) {
  unsigned char buf[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), buf, &n, md, nullptr);
  out.append(std::span<const std::uint8_t>(buf, n));
  // The digest may be key material, and a plain memset before return could be optimized away.
  OPENSSL_cleanse(buf, sizeof buf);
}

// Keeps the hash input apart from the three results, because expand_key reads its input while it
// appends to the result. A caller must therefore never pass the input buffer as the output.
struct KdfScratch {
  SecureBuffer input, key, iv, mac_key;
};

KdfScratch& kdf_scratch() {
  static thread_local KdfScratch s;
  return s;
}

// Separate from the derivation scratch; it holds the transcript, including K, while the exchange
// hash is computed.
SecureBuffer& hash_scratch() {
  static thread_local SecureBuffer s;
  return s;
}

}  // namespace

std::size_t hash_length(HashAlg h) {
  const EVP_MD* md = md_of(h);
  return md ? static_cast<std::size_t>(EVP_MD_get_size(md)) : 0;
}

SecureBuffer digest(HashAlg hash, std::span<const std::uint8_t> data) {
  SecureBuffer out;
  // With HashAlg::None the result is an empty buffer, matching a hash_length of 0.
  if (const EVP_MD* md = md_of(hash)) hash_into(md, data, out);
  return out;
}

void Exchange::clear_exchange_fields() {
  client_kex_init.clear();
  server_kex_init.clear();
  client_ephemeral.clear();
  server_ephemeral.clear();
}

std::string to_string(const Exchange& e) {
  // The {:?} form quotes and escapes the identification lines, so control characters sent by the
  // server do not reach the log raw.
  return fmt::format(
      "Exchange {{ client_id: {:?}, server_id: {:?}, client_kex_init: {} bytes, server_kex_init: {} bytes, "
      "client_ephemeral: {} bytes, server_ephemeral: {} bytes }}",
      e.client_id.view(), e.server_id.view(), e.client_kex_init.size(), e.server_kex_init.size(),
      e.client_ephemeral.size(), e.server_ephemeral.size());
}

KexFactory find_kex(std::string_view name) {
  const auto& rows = kex_table().rows;
  auto it = rows.find(name);
  return it == rows.end() ? nullptr : it->second;
}

std::vector<std::string_view> kex_algorithm_names() {
  std::vector<std::string_view> out;
  // The order is that of an unordered map, so it is unspecified and must not be read as a
  // preference.
  for (const auto& [k, v] : kex_table().rows) out.push_back(k);
  return out;
}

std::unique_ptr<KexMethod> new_none_kex() { return std::make_unique<NoneKex>(); }

// ---- key derivation -----------------------------------------------------------------------

void expand_key(HashAlg hash, std::optional<std::span<const std::uint8_t>> k, std::span<const std::uint8_t> h,
                std::span<const std::uint8_t> session_id, char letter, SecureBuffer& out, std::size_t length) {
  const EVP_MD* md = md_of(hash);
  SecureBuffer& input = kdf_scratch().input;
  input.clear();
  out.clear();
  // K is hashed as an mpint, which gains a leading zero byte when its top bit is set: the
  // magnitude 80 enters as 00 00 00 02 00 80.
  if (k) put_mpint(input, *k);
  input.append(h);
  input.push_back(static_cast<std::uint8_t>(letter));
  input.append(session_id);
  hash_into(md, input.span(), out);
  // Each further block hashes K, H and all output so far, without the letter or session id. With
  // SHA-256 and a length of 64, the first hash gives 32 bytes and one pass gives the rest; a
  // length of 20 needs no pass and is cut down below.
  while (out.size() < length) {
    input.clear();
    if (k) put_mpint(input, *k);
    input.append(h);
    input.append(out.span());
    hash_into(md, input.span(), out);
  }
  out.truncate(length);
  input.clear();
}

std::expected<TransportKeys, TransportError> derive_transport_keys(
    HashAlg hash, std::optional<std::span<const std::uint8_t>> k, std::span<const std::uint8_t> session_id,
    std::span<const std::uint8_t> h, const Names& names, bool is_server) {
  // Our sending direction is client-to-server for a client.
  const std::string& send_cipher_name = is_server ? names.server_cipher : names.client_cipher;
  const std::string& recv_cipher_name = is_server ? names.client_cipher : names.server_cipher;
  const std::string& send_mac_name = is_server ? names.server_mac : names.client_mac;
  const std::string& recv_mac_name = is_server ? names.client_mac : names.server_mac;
  const CipherMethod* send_cipher = find_cipher(send_cipher_name);
  const CipherMethod* recv_cipher = find_cipher(recv_cipher_name);
  const MacMethod* recv_mac = find_mac(recv_mac_name);
  const MacMethod* send_mac = find_mac(send_mac_name);
  // All four names must resolve before any key is derived, so the pointers below need no further
  // check.
  if (!send_cipher || !recv_cipher || !recv_mac || !send_mac) return std::unexpected(TransportError(TransportErrc::UnknownAlgo));
  // The order is key, IV, MAC key. The two sides mirror each other: a client sends with C, A, E,
  // and a server receives with the same three, so both derive equal keys for that direction.
  const char send_letters[3] = {is_server ? 'D' : 'C', is_server ? 'B' : 'A', is_server ? 'F' : 'E'};
  const char recv_letters[3] = {is_server ? 'C' : 'D', is_server ? 'A' : 'B', is_server ? 'E' : 'F'};
  auto& s = kdf_scratch();
  TransportKeys keys;
  try {
    expand_key(hash, k, h, session_id, send_letters[0], s.key, send_cipher->key_length());
    expand_key(hash, k, h, session_id, send_letters[1], s.iv, send_cipher->iv_length());
    expand_key(hash, k, h, session_id, send_letters[2], s.mac_key, send_mac->key_length());
    // The sealer must not keep these spans, since the receiving keys overwrite the same buffers in
    // the next calls.
    keys.local_to_remote = send_cipher->new_sealer(s.key.span(), s.iv.span(), s.mac_key.span(), send_mac);
    expand_key(hash, k, h, session_id, recv_letters[0], s.key, recv_cipher->key_length());
    expand_key(hash, k, h, session_id, recv_letters[1], s.iv, recv_cipher->iv_length());
    expand_key(hash, k, h, session_id, recv_letters[2], s.mac_key, recv_mac->key_length());
    keys.remote_to_local = recv_cipher->new_opener(s.key.span(), s.iv.span(), s.mac_key.span(), recv_mac);
  } catch (const std::exception&) {
    s.key.clear(), s.iv.clear(), s.mac_key.clear();
    return std::unexpected(TransportError(TransportErrc::Inconsistent));
  }
  // The scratch outlives this call, so the key bytes are emptied on the success path as well as in
  // the handler above.
  s.key.clear(), s.iv.clear(), s.mac_key.clear();
  return keys;
}

std::expected<TransportKeys, TransportError> KexMethod::derive_session_keys(std::span<const std::uint8_t> session_id,
                                                                            std::span<const std::uint8_t> exchange_hash,
                                                                            const Names& names, bool is_server) const {
  // For a method that exchanges messages, derive_shared_secret must have succeeded first, or K is
  // not there to be hashed.
  return derive_transport_keys(hash(), shared_secret(), session_id, exchange_hash, names, is_server);
}

// ---- exchange hash ------------------------------------------------------------------------

void build_exchange_hash_input(SecureBuffer& scratch, std::span<const std::uint8_t> host_key_blob,
                               const Exchange& e, std::optional<std::span<const std::uint8_t>> k) {
  // Both sides must hash identical bytes, so the order of these fields is fixed and each string
  // carries its length.
  scratch.clear();
  put_string(scratch, e.client_id.span());
  put_string(scratch, e.server_id.span());
  put_string(scratch, e.client_kex_init.span());
  put_string(scratch, e.server_kex_init.span());
  // Appended as it is because it already has its length prefix; put_string would add a second one
  // and change the hash.
  scratch.append(host_key_blob);
  put_string(scratch, e.client_ephemeral.span());
  put_string(scratch, e.server_ephemeral.span());
  if (k) put_mpint(scratch, *k);
}

// ---- drivers ------------------------------------------------------------------------------

KexStart first_kex_start(std::string_view client_id, std::string_view server_id, const PreferredAlgorithms& prefs,
                         PayloadSink& sink) {
  KexStart start;
  // An identification given with its line end enters the hash without it.
  while (!client_id.empty() && (client_id.back() == '\n' || client_id.back() == '\r')) client_id.remove_suffix(1);
  start.exchange.client_id.append(client_id);
  // Taken unchanged, so the caller must already have removed the line end.
  start.exchange.server_id.append(server_id);
  write_kexinit(prefs, start.exchange.client_kex_init);
  sink.send_payload(start.exchange.client_kex_init.span());
  start.sent = true;
  return start;
}

KexStart reexchange_start(const Exchange& previous, std::span<const std::uint8_t> session_id,
                          const PreferredAlgorithms& prefs, bool send_kexinit, PayloadSink& sink) {
  KexStart start;
  start.exchange.client_id = previous.client_id;
  start.exchange.server_id = previous.server_id;
  // A present session id is what later tells compute_new_keys that this is a re-exchange.
  start.session_id = SecureBuffer(session_id);
  // When false, client_kex_init stays empty and sent stays false, which makes client_kex_driver
  // write and send our KEXINIT.
  if (send_kexinit) {
    write_kexinit(prefs, start.exchange.client_kex_init);
    sink.send_payload(start.exchange.client_kex_init.span());
    start.sent = true;
  }
  return start;
}

std::expected<KexPending, TransportError> client_kex_driver(KexStart start, const PreferredAlgorithms& prefs,
                                                            PayloadSink& sink, std::span<const std::uint8_t> payload) {
  auto& log = kex_log();
  log.trace("client parse {}", payload.size());
  Exchange& ex = start.exchange;
  log.debug("extending {} bytes", ex.server_kex_init.size());
  // The payload is kept exactly as received, because the exchange hash covers those bytes and not
  // the negotiated result.
  ex.server_kex_init.append(payload);
  auto names = negotiate_algorithms(payload, prefs);
  // Without a common algorithm this returns before anything is sent from here.
  if (!names) return std::unexpected(names.error());
  log.debug("algo = {}", to_string(*names));
  // Skipped when we started the exchange: a second KEXINIT would no longer match the one in the
  // transcript.
  if (!start.sent) {
    ex.client_kex_init.clear();
    write_kexinit(prefs, ex.client_kex_init);
    start.sent = true;
    sink.send_payload(ex.client_kex_init.span());
  }
  // Marks where the KEXINIT ends. For X25519 the init message adds 1 + 4 + 32 = 37 bytes, so a
  // 1000-byte KEXINIT gives i0 = 1000 and bytes 1000 to 1036 are sent.
  const std::size_t i0 = ex.client_kex_init.size();
  log.debug("i0 = {}", i0);
  KexFactory factory = find_kex(names->kex);
  if (factory == nullptr) return std::unexpected(TransportError(TransportErrc::UnknownAlgo));
  std::unique_ptr<KexMethod> method = factory();
  if (!method->exchange_skipped()) {
    if (auto r = method->start_exchange(ex.client_ephemeral, ex.client_kex_init); !r) return std::unexpected(r.error());
    // The init message went behind our KEXINIT; send it and cut it off again so that the
    // transcript holds exactly the KEXINIT.
    SecureBuffer init(ex.client_kex_init.span().subspan(i0));
    sink.send_payload(init.span());
    ex.client_kex_init.truncate(i0);
  }
  log.debug("waiting for the reply, exchange = {}", to_string(ex));
  return KexPending{std::move(start.exchange), std::move(*names), std::move(method), std::move(start.session_id)};
}

std::expected<ReplyHostKey, TransportError> read_reply_host_key(const KexPending& pending,
                                                                std::span<const std::uint8_t> payload) {
  // Offset 1 skips the message number.
  WireReader r(payload, 1);
  auto blob = r.read_string(kMaxHostKeyBlob);
  if (!blob) return std::unexpected(blob.error());
  // An RSA key blob does not say which hash its signatures use, so that comes from the negotiated
  // algorithm name.
  auto key = parse_public_key_blob(*blob, rsa_hash_for_algorithm(pending.names.key));
  if (!key) return std::unexpected(key.error());
  kex_log().debug("server_public_Key: {} {}", key->key_type_name(), key->fingerprint_sha256());
  // The position lets the second stage resume after the caller's host key decision. An Ed25519
  // blob of 51 bytes gives 1 + 4 + 51 = 56.
  return ReplyHostKey{std::move(*key), r.position()};
}

std::expected<KexFinished, TransportError> verify_exchange_signature(KexPending pending,
                                                                     std::span<const std::uint8_t> payload,
                                                                     const ReplyHostKey& host_key,
                                                                     std::span<const std::uint8_t> pinned) {
  auto& log = kex_log();
  SecureBuffer& scratch = hash_scratch();
  scratch.clear();
  WireReader r(payload, host_key.next_offset);
  auto f = r.read_string(kMaxEphemeral);
  if (!f) return std::unexpected(f.error());
  pending.exchange.server_ephemeral.append(*f);
  auto sig_blob = r.read_string(kMaxSignatureBlob);
  if (!sig_blob) return std::unexpected(sig_blob.error());
  if (auto end = r.finish(); !end) return std::unexpected(end.error());
  // Must come before hash_exchange, because K is part of what is hashed.
  if (auto d = pending.method->derive_shared_secret(pending.exchange.server_ephemeral.span()); !d)
    return std::unexpected(d.error());
  log.debug("reply read, exchange = {}", to_string(pending.exchange));

  SecureBuffer blob;
  write_public_key_blob(host_key.key, blob);
  if (!pinned.empty()) {
    // A re-exchange must be signed by the host key the first exchange verified.
    const auto inner = blob.span().subspan(4);
    // The sizes are compared first because CRYPTO_memcmp reads pinned.size() bytes from both
    // sides.
    if (inner.size() != pinned.size() || CRYPTO_memcmp(inner.data(), pinned.data(), pinned.size()) != 0) {
      log.debug("host key changed during re-exchange");
      return std::unexpected(TransportError(TransportErrc::UnknownKey));
    }
  }
  auto h = pending.method->hash_exchange(blob.span(), pending.exchange, scratch);
  // Emptied before the result is checked, so the transcript with K does not stay behind on failure
  // either.
  scratch.clear();
  if (!h) return std::unexpected(h.error());
  log.debug("exchange hash: {} bytes", h->size());

  WireReader sr(*sig_blob);
  auto sig_type = sr.read_string_text();
  if (!sig_type) return std::unexpected(sig_type.error());
  auto sig = sr.read_string();
  if (!sig) return std::unexpected(sig.error());
  if (auto end = sr.finish(); !end) return std::unexpected(end.error());
  log.debug("sig_type: {}", *sig_type);
  log.debug("signature: {} bytes", sig->size());
  // The server signs the exchange hash, so a valid signature ties its host key to both ephemeral
  // values and both KEXINITs. Keys are computed only after this passes.
  if (!host_key.key.verify(h->span(), *sig)) {
    log.debug("wrong server sig");
    return std::unexpected(TransportError(TransportErrc::WrongServerSig));
  }
  auto finished = compute_new_keys(std::move(pending), h->span(), false);
  if (!finished) return std::unexpected(finished.error());
  // The first four bytes are the string's length. Dropping them gives the form that the pinned
  // comparison above expects on a re-exchange.
  finished->host_key_blob = SecureBuffer(blob.span().subspan(4));
  finished->sent = true;
  return finished;
}

std::expected<KexFinished, TransportError> compute_new_keys(KexPending pending,
                                                            std::span<const std::uint8_t> exchange_hash,
                                                            bool is_server) {
  // On a re-exchange the old id is kept and the new hash only feeds the keys; replacing the id
  // would make our keys differ from the server's.
  SecureBuffer session_id = pending.session_id ? std::move(*pending.session_id) : SecureBuffer(exchange_hash);
  // Runs before the moves below, since it still needs the method and names held in pending.
  auto keys = pending.method->derive_session_keys(session_id.span(), exchange_hash, pending.names, is_server);
  if (!keys) return std::unexpected(keys.error());
  KexFinished f;
  f.exchange = std::move(pending.exchange);
  f.names = std::move(pending.names);
  f.method = std::move(pending.method);
  f.session_id = std::move(session_id);
  f.keys = std::move(*keys);
  f.sent = false;
  return f;
}

}  // namespace vaska
