#pragma once
// SSH keys on OpenSSL: public-key blobs (RFC 4253 6.6, RFC 5656 3.1, RFC 8709) into
// EVP_PKEY and back, signature verification and signing with the SSH signature formats
// (Ed25519; RSA PKCS#1 v1.5 with SHA-1/SHA-256/SHA-512, RFC 8332; ECDSA P-256/384/521 with
// the SSH mpint r, mpint s form converted to and from DER). Shared by the key exchange,
// user authentication and host-key checking.

#include "ssh_protocol/secure_buffer.hpp"
#include "ssh_protocol/transport_error.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

typedef struct evp_pkey_st EVP_PKEY;

namespace vaska {

enum class KeyKind : std::uint8_t { Ed25519, Rsa, EcdsaP256, EcdsaP384, EcdsaP521 };
enum class RsaHash : std::uint8_t { Sha1, Sha256, Sha512 };

// "ssh-rsa" -> Sha1, "rsa-sha2-256" -> Sha256, "rsa-sha2-512" -> Sha512, else nothing.
std::optional<RsaHash> rsa_hash_for_algorithm(std::string_view name);

struct EvpPkeyDeleter { void operator()(EVP_PKEY* k) const; };
using EvpPkeyPtr = std::shared_ptr<EVP_PKEY>;

class PublicKey {
 public:
  PublicKey() = default;
  PublicKey(KeyKind kind, EvpPkeyPtr key, std::optional<RsaHash> rsa_hash = std::nullopt)
      : kind_(kind), key_(std::move(key)), rsa_hash_(rsa_hash) {}

  KeyKind kind() const { return kind_; }
  EVP_PKEY* evp() const { return key_.get(); }
  const EvpPkeyPtr& shared_evp() const { return key_; }
  // RSA only: the hash used for verification (default SHA-256 when unset).
  std::optional<RsaHash> rsa_hash() const { return rsa_hash_; }
  void set_rsa_hash(std::optional<RsaHash> h) { rsa_hash_ = h; }

  // The key's own name in its blob: "ssh-ed25519", "ssh-rsa", "ecdsa-sha2-nistp256", ...
  std::string_view key_type_name() const;
  // The signature algorithm: for RSA "rsa-sha2-256"/"rsa-sha2-512"/"ssh-rsa" by the hash.
  std::string_view signature_algorithm() const;

  // Verifies `signature` (the raw signature bytes inside the SSH signature blob) over data.
  bool verify(std::span<const std::uint8_t> data, std::span<const std::uint8_t> signature) const;
  // Verifies an SSH signature blob (string type, string signature). The type name is not
  // compared: the key and its hash decide.
  bool verify_blob(std::span<const std::uint8_t> data, std::span<const std::uint8_t> signature_blob) const;

  // SHA-256 fingerprint in OpenSSH form ("SHA256:" + unpadded base64 of the blob).
  std::string fingerprint_sha256() const;

  friend bool operator==(const PublicKey& a, const PublicKey& b);

 private:
  KeyKind kind_ = KeyKind::Ed25519;
  EvpPkeyPtr key_;
  std::optional<RsaHash> rsa_hash_;
};

// Parses a public-key blob (without the outer string length).
std::expected<PublicKey, TransportError> parse_public_key_blob(std::span<const std::uint8_t> blob,
                                                               std::optional<RsaHash> rsa_hash = std::nullopt);

// Appends the key's blob as one SSH string (4-byte length, then the blob).
void write_public_key_blob(const PublicKey& key, SecureBuffer& out);
void write_rsa_public_key(SecureBuffer& out, const PublicKey& key);
void write_ec_public_key(SecureBuffer& out, const PublicKey& key);
// The blob without its outer length.
SecureBuffer public_key_blob(const PublicKey& key);

// A private key for signing (user authentication; the tests' fake servers).
class KeyPair {
 public:
  KeyPair() = default;
  // Takes a private EVP_PKEY of one of the supported kinds; fails for anything else.
  static std::expected<KeyPair, TransportError> from_evp(EvpPkeyPtr key, std::optional<RsaHash> rsa_hash = std::nullopt);
  // A fresh random key (RSA: `rsa_bits`).
  static std::expected<KeyPair, TransportError> generate(KeyKind kind, unsigned rsa_bits = 2048);

  KeyKind kind() const { return public_.kind(); }
  const PublicKey& public_key() const { return public_; }
  EVP_PKEY* evp() const { return key_.get(); }
  void set_rsa_hash(std::optional<RsaHash> h) { public_.set_rsa_hash(h); }

  // The raw signature bytes over data (Ed25519 64 bytes; RSA modulus size; ECDSA the SSH
  // form mpint r || mpint s).
  std::expected<SecureBuffer, TransportError> sign_raw(std::span<const std::uint8_t> data) const;
  // Appends the SSH signature blob as one string: string(algorithm), string(signature).
  std::expected<void, TransportError> sign(std::span<const std::uint8_t> data, SecureBuffer& out) const;

 private:
  EvpPkeyPtr key_;
  PublicKey public_;
};

// ECDSA signature form conversion: SSH (mpint r, mpint s, each as string) <-> DER.
std::expected<SecureBuffer, TransportError> ecdsa_ssh_to_der(std::span<const std::uint8_t> ssh_signature);
std::expected<SecureBuffer, TransportError> ecdsa_der_to_ssh(std::span<const std::uint8_t> der);

}  // namespace vaska
