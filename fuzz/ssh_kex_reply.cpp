// The server's key-exchange reply for each method (DH groups, ECDH P-256/384/521,
// curve25519) and host-key kind: the host key, the server's public value, the shared secret,
// the exchange hash and the signature. The first byte picks the method and the host key.
// With the second byte even, the rest is the reply as a server might send it: it must never
// be accepted (nobody can sign our exchange hash without the host key). Odd: a server built
// from the library's own primitives answers properly, and the rest names bytes of its reply
// to change after its message number (two bytes each: offset, xor): the reply is accepted
// exactly when nothing changed but the signature's type name (which the key, not the name,
// decides).
// A proper reply in the largest DH groups is two 8192-bit exponentiations under the
// sanitizers: seconds on a loaded machine, so the time limit is a minute, not ten seconds.
// fuzz-options: -timeout=60
#include "ssh_protocol/kex.hpp"
#include "ssh_protocol/keys.hpp"
#include "ssh_protocol/messages.hpp"
#include "ssh_protocol/negotiation.hpp"
#include "ssh_protocol/wire.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

using namespace vaska;

namespace {

constexpr std::string_view kMethods[] = {names::kCurve25519Sha256, names::kEcdhNistp256, names::kEcdhNistp384,
                                         names::kEcdhNistp521,     names::kDhGroup14Sha256, names::kDhGroup16Sha512,
                                         names::kDhGroup14Sha1,    names::kDhGroup1Sha1};
struct HostKind {
  std::string_view algorithm;
  KeyKind kind;
};
constexpr HostKind kHostKeys[] = {{names::kSshEd25519, KeyKind::Ed25519},
                                  {names::kEcdsaNistp256, KeyKind::EcdsaP256},
                                  {names::kEcdsaNistp521, KeyKind::EcdsaP521},
                                  {names::kRsaSha2_256, KeyKind::Rsa},
                                  {names::kRsaSha2_512, KeyKind::Rsa}};

const KeyPair& host_key(std::size_t i) {
  static std::vector<KeyPair> keys = [] {
    std::vector<KeyPair> out;
    for (const auto& h : kHostKeys) {
      auto k = KeyPair::generate(h.kind);
      if (!k) __builtin_trap();
      if (h.kind == KeyKind::Rsa) k->set_rsa_hash(*rsa_hash_for_algorithm(h.algorithm));
      out.push_back(std::move(*k));
    }
    return out;
  }();
  return keys[i];
}

struct Collect final : PayloadSink {
  std::vector<SecureBuffer> sent;
  void send_payload(std::span<const std::uint8_t> payload) override { sent.emplace_back(payload); }
};

constexpr std::string_view kClientId = "SSH-2.0-MarvoltFuzz_1.0";
constexpr std::string_view kServerId = "SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u3";

// The reply a proper server sends to the client's init message.
SecureBuffer proper_reply(std::string_view method_name, std::size_t host, const SecureBuffer& client_kexinit,
                          const SecureBuffer& server_kexinit, std::span<const std::uint8_t> init) {
  auto method = find_kex(method_name)();
  Exchange ex;
  ex.client_id.append(kClientId);
  ex.server_id.append(kServerId);
  ex.client_kex_init.append(client_kexinit.span());
  ex.server_kex_init.append(server_kexinit.span());
  WireReader r(init, 1);
  auto e = r.read_string();
  if (!e) __builtin_trap();
  ex.client_ephemeral.append(*e);
  SecureBuffer unused, blob, scratch, sig, reply;
  if (!method->start_exchange(ex.server_ephemeral, unused) || !method->derive_shared_secret(*e)) __builtin_trap();
  write_public_key_blob(host_key(host).public_key(), blob);
  auto h = method->hash_exchange(blob.span(), ex, scratch);
  if (!h || !host_key(host).sign(h->span(), sig)) __builtin_trap();
  put_message(reply, MessageNumber::KexEcdhReply);
  reply.append(blob.span());
  put_string(reply, ex.server_ephemeral.span());
  reply.append(sig.span());
  return reply;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view method = kMethods[data[0] % std::size(kMethods)];
  const std::size_t host = (data[0] / std::size(kMethods)) % std::size(kHostKeys);
  const bool proper = data[1] & 1;
  std::span<const std::uint8_t> rest(data + 2, size - 2);

  PreferredAlgorithms prefs = PreferredAlgorithms::defaults();
  prefs.kex = {std::string(method)};
  prefs.key = {std::string(kHostKeys[host].algorithm)};
  Collect sink;
  KexStart start = first_kex_start(kClientId, kServerId, prefs, sink);
  SecureBuffer server_kexinit;
  write_kexinit(prefs, server_kexinit);
  auto pending = client_kex_driver(std::move(start), prefs, sink, server_kexinit.span());
  if (!pending || sink.sent.size() != 2) __builtin_trap();  // our KEXINIT and our init message

  SecureBuffer reply;
  bool changed = false;
  if (proper) {
    reply = proper_reply(method, host, sink.sent[0], server_kexinit, sink.sent[1].span());
    const SecureBuffer original = reply;
    for (; rest.size() >= 2; rest = rest.subspan(2)) {
      // Byte 0, the message number, chose the handler before the reply reaches it.
      const std::size_t at = 1 + (rest[0] * 257u + rest[1]) % (reply.size() - 1);
      reply[at] ^= rest[1];
    }
    // Where the signature's type name lies: byte 31, K_S, f, then the blob's first string.
    WireReader r(original.span(), 1);
    (void)r.read_string();
    (void)r.read_string();
    const std::size_t name_at = r.position() + 8;
    const std::size_t name_end = name_at + load_u32(original.data() + r.position() + 4);
    for (std::size_t i = 0; i < reply.size(); ++i)
      if (reply[i] != original[i] && (i < name_at || i >= name_end)) changed = true;
  } else {
    reply = SecureBuffer(rest);
  }

  auto host_key_read = read_reply_host_key(*pending, reply.span());
  bool accepted = false;
  if (host_key_read) {
    auto finished = verify_exchange_signature(std::move(*pending), reply.span(), *host_key_read);
    if (finished) {
      accepted = true;
      if (finished->host_key_blob.empty() || !finished->keys.local_to_remote || !finished->keys.remote_to_local)
        __builtin_trap();
    } else {
      (void)finished.error().text();
    }
  }
  if (accepted != (proper && !changed)) __builtin_trap();
  return 0;
}
