#pragma once
// minisign public keys and signatures, and their check with OpenSSL's Ed25519 and BLAKE2b.
//
// A public-key file is an untrusted comment line and the base64 of "Ed", the 8-byte key id
// and the 32-byte Ed25519 key. A signature file is an untrusted comment line, the base64 of
// the algorithm ("Ed": the signature covers the file itself; "ED": it covers the file's
// BLAKE2b-512 hash), the key id and the 64-byte signature, then a trusted comment line and
// the base64 of the global signature, which covers the signature and the trusted comment
// together, so the comment cannot be changed without the secret key.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace marvolt::shell::updater {

using KeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

enum class SignatureAlgorithm { Legacy, Prehashed };

struct MinisignSignature {
  SignatureAlgorithm algorithm = SignatureAlgorithm::Prehashed;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Key and signature texts longer than this are refused before they are read.
inline constexpr std::size_t kMaxSignatureText = 8192;

// The key id as minisign prints it: the 64-bit number in upper-case hexadecimal.
std::string key_id_text(const KeyId& id);

// A public-key file's text, or the base64 of that text (the form the configuration keeps).
std::expected<MinisignPublicKey, std::string> parse_public_key(std::string_view text);

// A signature file's text.
std::expected<MinisignSignature, std::string> parse_signature(std::string_view text);

// The key id is the key's, and the global signature holds for the signature and trusted
// comment: what can be checked before the signed file is at hand.
std::expected<void, std::string> verify_trusted_part(const MinisignPublicKey& key, const MinisignSignature& sig);

// The signature holds for these bytes (after verify_trusted_part).
std::expected<void, std::string> verify_bytes(const MinisignPublicKey& key, const MinisignSignature& sig,
                                              std::span<const std::uint8_t> data);

// The signature holds for the file's content, read in pieces for a prehashed signature and
// whole (at most `max_size` bytes) for a legacy one.
std::expected<void, std::string> verify_file(const MinisignPublicKey& key, const MinisignSignature& sig,
                                             const std::filesystem::path& file, std::uint64_t max_size);

}  // namespace marvolt::shell::updater
