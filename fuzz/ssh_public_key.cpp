// Public-key blobs, signature blobs and certificate blobs as servers and files give them.
// The first byte picks what the rest is:
//   0  a public-key blob (with each RSA hash): one that parses writes a blob that parses to
//      the same key and writes itself again;
//   1  a signature blob for one of the test keys (second byte): it never verifies (nobody
//      forges one), and an ECDSA signature's SSH form converts to DER and back;
//   2  damage (offset, xor pairs) to a proper signature of each test key: it verifies
//      exactly when nothing but its type name changed (the key decides, not the name);
//   3  a certificate blob: its type name is read from it, and the name a request carries
//      for it is a certificate name for every signing key.
#include "ssh_protocol/certificate.hpp"
#include "ssh_protocol/keys.hpp"
#include "ssh_protocol/wire.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

using namespace vaska;

namespace {

constexpr std::string_view kData = "the exchange hash or the session data a signature covers";

const std::vector<KeyPair>& test_keys() {
  static const std::vector<KeyPair> keys = [] {
    std::vector<KeyPair> out;
    const std::pair<KeyKind, std::optional<RsaHash>> kinds[] = {
        {KeyKind::Ed25519, {}},        {KeyKind::EcdsaP256, {}},     {KeyKind::EcdsaP384, {}},
        {KeyKind::EcdsaP521, {}},      {KeyKind::Rsa, RsaHash::Sha1}, {KeyKind::Rsa, RsaHash::Sha256},
        {KeyKind::Rsa, RsaHash::Sha512}};
    for (const auto& [kind, hash] : kinds) {
      auto k = KeyPair::generate(kind);
      if (!k) __builtin_trap();
      k->set_rsa_hash(hash);
      out.push_back(std::move(*k));
    }
    return out;
  }();
  return keys;
}

bool is_ecdsa(KeyKind k) { return k == KeyKind::EcdsaP256 || k == KeyKind::EcdsaP384 || k == KeyKind::EcdsaP521; }

void key_blob(std::span<const std::uint8_t> blob) {
  for (auto hash : {std::optional<RsaHash>(), std::optional(RsaHash::Sha1), std::optional(RsaHash::Sha512)}) {
    auto key = parse_public_key_blob(blob, hash);
    if (!key) continue;
    (void)key->fingerprint_sha256();
    (void)key->signature_algorithm();
    const SecureBuffer written = public_key_blob(*key);
    auto again = parse_public_key_blob(written.span(), hash);
    if (!again || !(*again == *key) || again->key_type_name() != key->key_type_name()) __builtin_trap();
    if (public_key_blob(*again).view() != written.view()) __builtin_trap();
    (void)key->verify_blob(as_bytes(kData), blob);
  }
}

void signature_blob(std::size_t which, std::span<const std::uint8_t> blob) {
  const KeyPair& key = test_keys()[which % test_keys().size()];
  if (key.public_key().verify_blob(as_bytes(kData), blob)) __builtin_trap();
  if (is_ecdsa(key.kind())) {
    WireReader r(blob);
    (void)r.read_string();
    if (auto sig = r.read_string()) {
      if (auto der = ecdsa_ssh_to_der(*sig)) {
        auto back = ecdsa_der_to_ssh(der->span());
        if (!back) __builtin_trap();
        if (!ecdsa_ssh_to_der(back->span())) __builtin_trap();
      }
    }
  }
}

void damaged_signature(std::span<const std::uint8_t> edits) {
  for (const KeyPair& key : test_keys()) {
    SecureBuffer outer;
    if (!key.sign(as_bytes(kData), outer)) __builtin_trap();
    const SecureBuffer original(outer.span().subspan(4));  // the blob inside its string
    SecureBuffer blob = original;
    for (auto e = edits; e.size() >= 2; e = e.subspan(2)) blob[(e[0] * 131u + e[1]) % blob.size()] ^= e[1];
    const std::size_t name_end = 4 + load_u32(original.data());
    bool changed = false;
    for (std::size_t i = 0; i < blob.size(); ++i)
      if (blob[i] != original[i] && (i < 4 || i >= name_end)) changed = true;
    if (key.public_key().verify_blob(as_bytes(kData), blob.span()) == changed) __builtin_trap();
  }
}

void certificate_blob(std::span<const std::uint8_t> blob) {
  auto cert = OpenSshCertificate::from_blob(SecureBuffer(blob));
  if (!cert) {
    (void)cert.error().text();
    return;
  }
  WireReader r(cert->blob.span());
  auto type = r.read_string_text();
  if (!type || *type != cert->type_name) __builtin_trap();
  for (const KeyPair& key : test_keys()) {
    const std::string_view name = cert->signature_algorithm(key.public_key());
    if (name.find("-cert-v01@openssh.com") == std::string_view::npos) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::span<const std::uint8_t> rest(data + 2, size - 2);
  switch (data[0] % 4) {
    case 0: key_blob(rest); break;
    case 1: signature_blob(data[1], rest); break;
    case 2: damaged_signature(rest); break;
    case 3: certificate_blob(rest); break;
  }
  return 0;
}
